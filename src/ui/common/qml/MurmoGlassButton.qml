import QtQuick
import QtQuick.Controls.Basic

// An ordinary button with text on glass. The caller builds the label (contentItem).
Button {
    id: control
    leftPadding: 13
    rightPadding: 13
    topPadding: 9
    bottomPadding: 9
    implicitHeight: Math.max(38, implicitContentHeight + topPadding + bottomPadding)
    hoverEnabled: true
    ToolTip.visible: ToolTip.text.length > 0 && hovered
    ToolTip.delay: 600
    background: GlassBackground {
        pressed: control.down
        pressedOpacity: 0.9
        pressedScale: 0.95
    }
}
