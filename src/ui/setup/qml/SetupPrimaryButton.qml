import QtQuick
import QtQuick.Controls.Basic

// The setup's primary button: dark fill while `active`, a light disabled look otherwise. The look
// follows `active`; whether presses count is the button's own `enabled`.
Button {
    id: control
    // Return and Enter press the focused button as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: if (control.enabled) control.clicked()
    // Qt 6.4 tells the accessibility bus every Qt Quick control is enabled: a button drawn
    // disabled says so in its description instead.
    Accessible.description: control.enabled ? "" : qsTr("Unavailable")
    property bool active: true
    leftPadding: 13
    rightPadding: 13
    topPadding: 9
    bottomPadding: 9
    implicitHeight: Math.max(38, implicitContentHeight + topPadding + bottomPadding)
    font.family: theme.roundedFont
    font.pixelSize: 14
    font.weight: Font.DemiBold

    readonly property bool pressedLook: control.down && control.active
    opacity: pressedLook ? 0.92 : 1
    scale: pressedLook ? 0.97 : 1
    Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
    Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.active ? "white" : theme.secondaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: SetupButtonBackground {
        focusShown: control.visualFocus
        fill: control.active ? theme.primaryText : theme.borderStroke
        outlineTop: Qt.rgba(1, 1, 1, control.active ? 0.28 : 0.15)
        outlineBottom: Qt.rgba(0, 0, 0, control.active ? 0.10 : 0.05)
        shadowOpacity: control.active ? 0.18 : 0.08
    }
}
