import QtQuick
import "../../common/qml"

// Rounded fill, a gradient outline over it (top-leading to bottom-trailing) and a soft shadow.
Item {
    id: bg
    property color fill
    property color outlineTop
    property color outlineBottom
    property real shadowOpacity: 0.08
    // The control has the keyboard focus (from Tab, not from a click).
    property bool focusShown: false
    implicitHeight: 38

    // Shadow: radius 8, 2 down, approximated by stacked soft rounded rectangles.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: -index
            y: 2 - index
            width: bg.width + 2 * index
            height: bg.height + 2 * index
            radius: 10 + index
            color: Qt.rgba(0, 0, 0, bg.shadowOpacity / (index + 2.5))
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: bg.outlineTop }
            GradientStop { position: 1; color: bg.outlineBottom }
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: 9
        color: bg.fill
    }
    FocusRing { shown: bg.focusShown; cornerRadius: 10 }
}
