import QtQuick
import QtQuick.Controls.Basic
import "../../common/qml"

// The model page: the short list of Whisper models with the selected row's download state.
Column {
    id: root
    property var page: setup.modelDownload
    readonly property color green: Qt.rgba(0.2, 0.78, 0.35, 1)
    spacing: 28

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16
        SetupTitle {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.page.title
        }
        SetupSubtitle {
            anchors.horizontalCenter: parent.horizontalCenter
            maxWidth: 420
            text: root.page.subtitle
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 460
        spacing: 10
        Repeater {
            // By count, so a change of the rows updates the delegates instead of making them anew
            // (which would drop the keyboard focus from the row just used).
            model: root.page.rows.length
            Rectangle {
                id: rowItem
                required property int index
                readonly property var modelData: root.page.rows[index]
                width: parent.width
                height: content.implicitHeight
                radius: 10
                color: modelData.selected ? theme.selectionFill : theme.surfaceBackground
                border.width: modelData.selected ? 2 : 0
                border.color: Qt.rgba(0.2, 0.78, 0.35, 0.5)
                // The row is one choice among the models (its download and delete buttons take
                // their own input above it): a click, or Space or Return once Tab has reached it,
                // chooses it; a screen reader hears a radio button.
                RadioButton {
                    id: choose
                    checkable: false
                    checked: rowItem.modelData.selected
                    indicator: null
                    anchors.fill: parent
                    text: rowItem.modelData.name
                    Accessible.name: rowItem.modelData.name
                    Accessible.description: rowItem.modelData.summary
                    Keys.onReturnPressed: choose.clicked()
                    Keys.onEnterPressed: choose.clicked()
                    // Toggle too (what a screen reader or a switch offers for a radio button): unanswered,
                    // Qt marks the button checked and chooses nothing.
                    Accessible.onPressAction: if (choose.enabled) choose.clicked()
                    Accessible.onToggleAction: if (choose.enabled) choose.clicked()
                    onClicked: root.page.select(rowItem.modelData.id)
                    background: FocusRing { shown: choose.visualFocus; cornerRadius: 10 }
                    contentItem: null
                }

                Column {
                    id: content
                    width: parent.width
                    Row {
                        x: 12
                        topPadding: 12
                        bottomPadding: 12
                        width: parent.width - 24
                        spacing: 12
                        StatusMark { on: rowItem.modelData.selected }
                        Column {
                            width: parent.width - 30
                            spacing: 4
                            Item {
                                width: parent.width
                                height: 18
                                Row {
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 6
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: rowItem.modelData.name
                                        font.family: theme.roundedFont
                                        font.pixelSize: 14
                                        font.weight: Font.DemiBold
                                        color: theme.primaryText
                                    }
                                    Rectangle {
                                        visible: rowItem.modelData.recommended
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: badge.implicitWidth + 12
                                        height: badge.implicitHeight + 4
                                        radius: height / 2
                                        color: Qt.rgba(0.2, 0.78, 0.35, 0.6)
                                        MText {
                                            id: badge
                                            anchors.centerIn: parent
                                            text: root.page.badge
                                            font.family: theme.roundedFont
                                            font.pixelSize: 9
                                            font.weight: Font.Bold
                                            color: "white"
                                        }
                                    }
                                }
                                Row {
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 6
                                    Symbol {
                                        visible: rowItem.modelData.downloaded
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "checkmark-circle"
                                        size: 10
                                        color: Qt.rgba(0.2, 0.78, 0.35, 0.7)
                                    }
                                    MText {
                                        text: rowItem.modelData.size
                                        font.family: theme.roundedFont
                                        font.pixelSize: 11
                                        color: theme.secondaryText
                                    }
                                }
                            }
                            Item {
                                width: parent.width
                                height: 16
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: rowItem.modelData.summary
                                    font.family: theme.roundedFont
                                    font.pixelSize: 11
                                    color: theme.secondaryText
                                }
                                RowButton {
                                    visible: rowItem.modelData.showsDownload
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "arrow-down-circle"
                                    symbolSize: 14
                                    symbolColor: root.green
                                    help: qsTr("Download")
                                    onClicked: root.page.download(rowItem.modelData.id)
                                }
                                RowButton {
                                    visible: rowItem.modelData.showsDelete
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "delete"
                                    symbolSize: 11
                                    symbolColor: theme.faded(theme.secondaryText, 0.6)
                                    help: qsTr("Delete")
                                    onClicked: root.page.remove(rowItem.modelData.id)
                                }
                            }
                        }
                    }
                    Row {
                        visible: rowItem.modelData.showsProgress
                        x: 40
                        bottomPadding: 10
                        width: parent.width - 52
                        spacing: 8
                        ProgressBar {
                            id: bar
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 30 - 12 - 16
                            value: rowItem.modelData.progress
                            background: Rectangle { implicitHeight: 4; radius: 2; color: theme.borderStroke }
                            contentItem: Item {
                                implicitHeight: 4
                                Rectangle {
                                    width: bar.visualPosition * parent.width
                                    height: parent.height
                                    radius: 2
                                    color: theme.tertiaryText
                                }
                            }
                        }
                        MText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 30
                            horizontalAlignment: Text.AlignRight
                            text: rowItem.modelData.percent
                            font.family: "monospace"
                            font.pixelSize: 10
                            color: theme.secondaryText
                        }
                        RowButton {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "xmark-circle"
                            symbolSize: 12
                            symbolColor: theme.secondaryText
                            help: qsTr("Cancel download")
                            onClicked: root.page.cancel(rowItem.modelData.id)
                        }
                    }
                    AlertLine {
                        x: 40
                        width: parent.width - 52
                        bottomPadding: 8
                        text: rowItem.modelData.error
                        announcement: qsTr("%1: %2").arg(rowItem.modelData.name).arg(rowItem.modelData.error)
                        font.family: theme.roundedFont
                        font.pixelSize: 10
                        color: "#ff3b30"
                    }
                }
            }
        }
    }

    MText {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: text.length > 0
        text: root.page.freeSpace
        font.family: theme.roundedFont
        font.pixelSize: 11
        color: theme.secondaryText
    }
}
