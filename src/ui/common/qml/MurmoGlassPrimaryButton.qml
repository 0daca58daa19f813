import QtQuick
import QtQuick.Controls.Basic

// The one button that shows an on/off state (Record/Stop): red outline and tint while active.
Button {
    id: control
    // Return and Enter press the focused button as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: if (control.enabled) control.clicked()
    // Qt 6.4 tells the accessibility bus every Qt Quick control is enabled: a button drawn
    // disabled says so in its description instead.
    Accessible.description: control.enabled ? "" : qsTr("Unavailable")
    property bool isActive: false
    leftPadding: 13
    rightPadding: 13
    topPadding: 9
    bottomPadding: 9
    implicitHeight: Math.max(38, implicitContentHeight + topPadding + bottomPadding)
    background: GlassBackground {
        focusShown: control.visualFocus
        pressed: control.down
        pressedOpacity: 0.92
        pressedScale: 0.96
        gradientOutline: false
        tint: control.isActive ? theme.faded(theme.accentRed, 0.18) : "transparent"
        outlineColor: control.isActive ? theme.faded(theme.accentRed, 0.95) : theme.faded(theme.borderStroke, 0.85)
        outlineWidth: control.isActive ? 1.4 : 1
    }
}
