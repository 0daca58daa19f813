import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// One figure of the dashboard: icon (a help button when it explains itself), value, title and
// detail, at the height its container gives.
Rectangle {
    id: card
    property string title
    property string value
    property string detail
    property string symbol
    property string help
    property string accessibleValue
    property real cardHeight: 82

    implicitHeight: cardHeight
    Layout.preferredHeight: cardHeight
    Layout.maximumHeight: cardHeight
    radius: 10
    color: theme.faded(theme.selectionFill, 0.68)
    border.color: theme.borderStroke
    border.width: 1

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 13
        anchors.rightMargin: 13
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 10

        // The help button: Tab reaches it, Space or Return shows the explanation (so does the
        // pointer resting on it), and a screen reader reads it as its description.
        AbstractButton {
            id: helpButton
            readonly property bool explains: card.help.length > 0
            implicitWidth: 18
            implicitHeight: 18
            activeFocusOnTab: explains
            focusPolicy: explains ? Qt.StrongFocus : Qt.NoFocus
            hoverEnabled: explains
            onHoveredChanged: hovered ? helpPopover.open() : helpPopover.close()
            onClicked: if (explains) helpPopover.visible ? helpPopover.close() : helpPopover.open()
            onActiveFocusChanged: if (!activeFocus) helpPopover.close()
            Keys.onReturnPressed: helpButton.clicked()
            Keys.onEnterPressed: helpButton.clicked()
            Keys.onEscapePressed: (event) => { event.accepted = helpPopover.visible; helpPopover.close() }
            Accessible.onPressAction: helpButton.clicked()
            background: FocusRing { shown: helpButton.visualFocus; cornerRadius: 5 }
            contentItem: Item {
                Symbol { anchors.centerIn: parent; name: card.symbol; color: theme.tertiaryText; size: 15 }
            }
            InfoPopover {
                id: helpPopover
                y: parent.height + 4
                text: card.help
                textWidth: 280
            }
            Accessible.role: explains ? Accessible.Button : Accessible.NoRole
            Accessible.name: explains ? qsTr("%1 calculation").arg(card.title) : ""
            Accessible.description: card.help
            Accessible.ignored: !explains
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            MText {
                Layout.fillWidth: true
                text: card.value
                font.pixelSize: 22
                font.bold: true
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 15
                elide: Text.ElideRight
            }
            MText {
                Layout.fillWidth: true
                text: card.title.toUpperCase()
                font.pixelSize: 10
                font.bold: true
                color: theme.secondaryText
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 7
                elide: Text.ElideRight
            }
            MText {
                Layout.fillWidth: true
                text: card.detail.length > 0 ? card.detail.toUpperCase() : qsTr("All time").toUpperCase()
                opacity: card.detail.length > 0 ? 1 : 0
                font.pixelSize: 10
                font.bold: true
                color: theme.secondaryText
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                elide: Text.ElideRight
            }
            Accessible.role: Accessible.StaticText
            Accessible.name: card.title
            Accessible.description: card.accessibleValue
        }
        Item { Layout.fillHeight: true }
    }
}
