import QtQuick
import QtQuick.Controls.Basic

// The setup's secondary button (Back, Skip): a light surface with a dark label.
Button {
    id: control
    // Return and Enter press the focused button as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: if (control.enabled) control.clicked()
    // Qt 6.4 tells the accessibility bus every Qt Quick control is enabled: a button drawn
    // disabled says so in its description instead.
    Accessible.description: control.enabled ? "" : qsTr("Unavailable")
    leftPadding: 13
    rightPadding: 13
    topPadding: 9
    bottomPadding: 9
    implicitHeight: Math.max(38, implicitContentHeight + topPadding + bottomPadding)
    font.family: theme.roundedFont
    font.pixelSize: 14
    font.weight: Font.Medium
    opacity: (control.down ? 0.9 : 1) * (control.enabled ? 1 : 0.5)
    scale: control.down ? 0.97 : 1
    Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    contentItem: Text {
        text: control.text
        font: control.font
        color: theme.primaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: SetupButtonBackground {
        focusShown: control.visualFocus
        fill: theme.surfaceBackground
        outlineTop: Qt.rgba(1, 1, 1, 0.62)
        outlineBottom: theme.faded(theme.borderStroke, 0.68)
        shadowOpacity: 0.08
    }
}
