import QtQuick
import QtQuick.Controls.Basic
import "../../common/qml"

// A symbol drawn without button chrome; it takes its own clicks (the row's do not reach it).
AbstractButton {
    id: control
    // Return and Enter press the focused button as Space does.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: if (control.enabled) control.clicked()
    property string symbol
    property int symbolSize: 14
    property color symbolColor: theme.secondaryText
    property string help
    implicitWidth: symbolSize + 6
    implicitHeight: symbolSize + 6
    Accessible.name: help
    ToolTip.text: help
    ToolTip.visible: help.length > 0 && hovered
    ToolTip.delay: 600
    hoverEnabled: true
    contentItem: Item {
        Symbol {
            anchors.centerIn: parent
            name: control.symbol
            size: control.symbolSize
            color: control.symbolColor
            opacity: control.down ? 0.7 : 1
        }
    }
    background: FocusRing { shown: control.visualFocus; cornerRadius: 4 }
}
