import QtQuick
import "qrc:/murmo/ui/common/qml"

// A plain outlined button of the panes.
Rectangle {
    id: root
    required property QtObject colors
    property string text
    signal clicked()
    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 12
    radius: 6
    color: mouse.containsMouse ? root.colors.selectionFill : "transparent"
    border { color: root.colors.borderStroke; width: 1 }
    MText {
        id: label
        anchors.centerIn: parent
        text: root.text
        font { family: root.colors.roundedFont; pixelSize: 12; weight: Font.Medium }
        color: root.colors.primaryText
    }
    MouseArea { id: mouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.clicked() }
}
