import QtQuick
import "qrc:/murmo/ui/common/qml"

// The on/off mark of an option: a filled check when on, an empty circle when off, a cross when
// the option cannot be changed now.
Item {
    id: root
    required property QtObject colors
    property bool on: false
    property bool unavailable: false
    width: 18; height: 18
    Rectangle {
        anchors.fill: parent
        radius: 9
        color: root.on && !root.unavailable ? root.colors.tertiaryText
             : root.unavailable ? Qt.rgba(0.47, 0.46, 0.44, 0.45) : "transparent"
        border.width: root.on || root.unavailable ? 0 : 1.5
        border.color: Qt.rgba(0.47, 0.46, 0.44, 0.3)
    }
    MText {
        anchors.centerIn: parent
        visible: root.on || root.unavailable
        text: root.unavailable ? "\u2715" : "\u2713"
        color: "white"
        font { pixelSize: 11; bold: true }
    }
}
