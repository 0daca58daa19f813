import QtQuick
import QtQuick.Controls.Basic
import "../../common/qml"

// The engine page: one card per engine; a click chooses it.
Column {
    id: root
    property var page: setup.engineSelection
    spacing: 32

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16
        SetupTitle {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.page.title
        }
        SetupSubtitle {
            anchors.horizontalCenter: parent.horizontalCenter
            maxWidth: 400
            text: root.page.subtitle
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 440
        spacing: 12
        Repeater {
            // By count, so a change of the rows updates the delegates instead of making them anew
            // (which would drop the keyboard focus from the row just used).
            model: root.page.cards.length
            Rectangle {
                id: card
                required property int index
                readonly property var modelData: root.page.cards[index]
                width: parent.width
                height: row.implicitHeight + 32
                radius: 12
                color: modelData.selected ? theme.selectionFill : theme.surfaceBackground
                border.width: modelData.selected ? 2 : 1
                border.color: modelData.selected ? Qt.rgba(0.2, 0.78, 0.35, 0.5)
                                                 : (hover.hovered ? theme.borderStroke : "transparent")
                Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                HoverHandler { id: hover }
                // The card is one choice among the engines: a click, or Space or Return once Tab
                // has reached it, chooses it; a screen reader hears a radio button.
                RadioButton {
                    id: choose
                    checkable: false
                    checked: card.modelData.selected
                    indicator: null
                    anchors.fill: parent
                    text: card.modelData.name
                    Accessible.name: card.modelData.name
                    Accessible.description: card.modelData.description
                    Keys.onReturnPressed: choose.clicked()
                    Keys.onEnterPressed: choose.clicked()
                    // Toggle too (what a screen reader or a switch offers for a radio button): unanswered,
                    // Qt marks the button checked and chooses nothing.
                    Accessible.onPressAction: if (choose.enabled) choose.clicked()
                    Accessible.onToggleAction: if (choose.enabled) choose.clicked()
                    onClicked: root.page.select(card.modelData.engine)
                    background: FocusRing { shown: choose.visualFocus; cornerRadius: 12 }
                    contentItem: null
                }

                Row {
                    id: row
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 14
                    StatusMark { on: card.modelData.selected }
                    Column {
                        width: parent.width - 32
                        spacing: 4
                        Text {
                            text: card.modelData.name
                            font.family: theme.roundedFont
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: theme.primaryText
                        }
                        Text {
                            width: parent.width
                            text: card.modelData.description
                            wrapMode: Text.WordWrap
                            font.family: theme.roundedFont
                            font.pixelSize: 12
                            color: theme.secondaryText
                        }
                        MText {
                            width: parent.width
                            topPadding: 2
                            text: card.modelData.detail
                            wrapMode: Text.WordWrap
                            font.family: theme.roundedFont
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: theme.secondaryText
                        }
                    }
                }
            }
        }
    }
}
