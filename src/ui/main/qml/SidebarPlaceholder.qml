import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// The sidebar's empty state: a symbol, a line, and optionally one action.
Item {
    id: placeholder
    property string symbol
    property string title
    property string actionTitle
    // What a screen reader calls the action; its title when not given.
    property string actionName: actionTitle
    signal triggered()

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 36
        spacing: 10
        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: placeholder.symbol
            color: theme.faded(theme.tertiaryText, 0.7)
            size: 28
        }
        MText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: placeholder.title
            font.weight: Font.Medium
            color: theme.secondaryText
        }
        AbstractButton {
            id: action
            Layout.alignment: Qt.AlignHCenter
            visible: placeholder.actionTitle.length > 0
            objectName: "placeholderAction"
            text: placeholder.actionTitle
            Accessible.name: placeholder.actionName
            Keys.onReturnPressed: action.clicked()
            Keys.onEnterPressed: action.clicked()
            Accessible.onPressAction: if (action.enabled) action.clicked()
            background: FocusRing { shown: action.visualFocus; cornerRadius: 4 }
            contentItem: MText {
                text: action.text
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            onClicked: placeholder.triggered()
        }
    }
}
