import QtQuick
import QtQuick.Controls.Basic

// A square 38 × 38 button holding one symbol.
Button {
    id: control
    // Return and Enter press the focused button as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: if (control.enabled) control.clicked()
    property string symbol
    property color symbolColor: theme.tertiaryText
    property int symbolSize: 15
    property string help
    padding: 0
    implicitWidth: 38
    implicitHeight: 38
    width: 38
    height: 38
    hoverEnabled: true
    ToolTip.text: help
    ToolTip.visible: help.length > 0 && hovered
    ToolTip.delay: 600
    Accessible.name: help
    contentItem: Item {
        Symbol {
            anchors.centerIn: parent
            name: control.symbol
            color: control.symbolColor
            size: control.symbolSize + 2
        }
    }
    background: GlassBackground {
        focusShown: control.visualFocus
        pressed: control.down
        pressedOpacity: 0.9
        pressedScale: 0.95
    }
}
