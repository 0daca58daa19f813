import QtQuick
import QtQuick.Controls.Basic

// An ordinary button with text on glass. The caller builds the label (contentItem).
Button {
    id: control
    // Return and Enter press the focused button as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: if (control.enabled) control.clicked()
    leftPadding: 13
    rightPadding: 13
    topPadding: 9
    bottomPadding: 9
    implicitHeight: Math.max(38, implicitContentHeight + topPadding + bottomPadding)
    hoverEnabled: true
    ToolTip.visible: ToolTip.text.length > 0 && hovered
    ToolTip.delay: 600
    background: GlassBackground {
        focusShown: control.visualFocus
        pressed: control.down
        pressedOpacity: 0.9
        pressedScale: 0.95
    }
}
