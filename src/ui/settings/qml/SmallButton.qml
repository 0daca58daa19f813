import QtQuick
import QtQuick.Controls.Basic
import "qrc:/murmo/ui/common/qml"

// A plain outlined button of the panes.
AbstractButton {
    id: control
    required property QtObject colors
    // Return and Enter press the focused button as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: if (control.enabled) control.clicked()
    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 12
    hoverEnabled: true
    background: Rectangle {
        radius: 6
        color: control.hovered || control.down ? control.colors.selectionFill : "transparent"
        border { color: control.colors.borderStroke; width: 1 }
        FocusRing { shown: control.visualFocus; cornerRadius: 6 }
    }
    contentItem: MText {
        id: label
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font { family: control.colors.roundedFont; pixelSize: 12; weight: Font.Medium }
        color: control.colors.primaryText
    }
}
