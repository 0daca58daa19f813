import QtQuick
import QtQuick.Controls.Basic
import "qrc:/murmo/ui/common/qml"

Item {
    id: root
    required property QtObject pane
    required property QtObject colors

    PaneScroll {
        anchors.fill: parent

        SectionContainer {
            colors: root.colors; title: qsTr("Recognition language"); width: parent.width; z: 20; contentSpacing: 8
            MurmoDropdown { model: root.pane.languageDropdown; colors: root.colors; label: qsTr("Recognition language") }
        }

        SectionContainer {
            colors: root.colors; title: qsTr("Speech model"); width: parent.width; contentSpacing: 16
            Repeater {
                // By count, so a change of the rows updates the delegates instead of making them anew
                // (which would drop the keyboard focus from the row just used).
                model: root.pane.engines.length
                delegate: CheckRow {
                    required property int index
                    readonly property var modelData: root.pane.engines[index]
                    colors: root.colors
                    title: modelData.name
                    description: modelData.description
                    on: modelData.selected
                    onToggled: root.pane.selectEngine(modelData.engine)
                }
            }
            MText { visible: root.pane.standInText.length > 0; width: parent.width; wrapMode: Text.WordWrap
                   text: root.pane.standInText; font.pixelSize: 11; color: "#ff3b30" }
        }

        SectionContainer {
            visible: root.pane.showModels
            colors: root.colors; title: root.pane.modelSectionTitle; width: parent.width; contentSpacing: 16
            Repeater {
                // By count, so a change of the rows updates the delegates instead of making them anew
                // (which would drop the keyboard focus from the row just used).
                model: root.pane.modelRows.length
                delegate: Column {
                    id: row
                    required property int index
                    readonly property var modelData: root.pane.modelRows[index]
                    width: parent.width
                    spacing: 6
                    Item {
                        width: parent.width
                        height: header.height
                        Row {
                            id: header
                            spacing: 12
                            CheckIcon { colors: root.colors; on: row.modelData.isSelected }
                            Column {
                                spacing: 4
                                Row {
                                    spacing: 6
                                    MText { text: row.modelData.displayName; font.pixelSize: 13; font.weight: Font.DemiBold; color: root.colors.primaryText }
                                    Rectangle {
                                        visible: row.modelData.isRecommended
                                        width: badge.implicitWidth + 12; height: badge.implicitHeight + 4; radius: height / 2
                                        color: root.colors.tertiaryText
                                        anchors.verticalCenter: parent.verticalCenter
                                        MText { id: badge; anchors.centerIn: parent; text: qsTr("Recommended"); color: "white"; font { pixelSize: 9; bold: true } }
                                    }
                                }
                                MText { text: row.modelData.summary; font.pixelSize: 11; color: root.colors.secondaryText }
                            }
                        }
                        Row {
                            anchors.right: parent.right
                            spacing: 6
                            MText { visible: row.modelData.isDownloaded; text: "\u2714"; font.pixelSize: 10; color: Qt.rgba(0.2, 0.7, 0.3, 0.7) }
                            MText { text: row.modelData.sizeText; font.pixelSize: 11; color: root.colors.secondaryText }
                        }
                        // The row is one choice among the models: Tab reaches it, Space or
                        // Return chooses it, and a screen reader hears a radio button.
                        RadioButton {
                            id: choose
                            checkable: false
                            checked: row.modelData.isSelected
                            indicator: null
                            anchors.fill: parent
                            z: -1
                            text: row.modelData.displayName
                            Accessible.name: row.modelData.displayName
                            Accessible.description: row.modelData.summary
                            Keys.onReturnPressed: choose.clicked()
                            Keys.onEnterPressed: choose.clicked()
                            // Toggle too (what a screen reader or a switch offers for a radio button): unanswered,
                            // Qt marks the button checked and chooses nothing.
                            Accessible.onPressAction: if (choose.enabled) choose.clicked()
                            Accessible.onToggleAction: if (choose.enabled) choose.clicked()
                            onClicked: root.pane.selectModel(row.modelData.id)
                            background: Item {
                                Item {
                                    width: header.width; height: header.height
                                    FocusRing { shown: choose.visualFocus; cornerRadius: 6 }
                                }
                            }
                            contentItem: null
                        }
                    }
                    Item {
                        width: parent.width
                        height: 18
                        visible: !row.modelData.isDownloading
                        AbstractButton {
                            id: action
                            anchors.right: parent.right
                            hoverEnabled: true
                            text: row.modelData.isDownloaded ? qsTr("Delete") : qsTr("Download")
                            // Six rows carry the same word: a screen reader names the model too.
                            Accessible.name: row.modelData.isDownloaded ? qsTr("Delete %1").arg(row.modelData.displayName)
                                                                        : qsTr("Download %1").arg(row.modelData.displayName)
                            Keys.onReturnPressed: action.clicked()
                            Keys.onEnterPressed: action.clicked()
                            Accessible.onPressAction: if (action.enabled) action.clicked()
                            onClicked: {
                                if (row.modelData.isDownloaded)
                                    root.pane.requestDelete(row.modelData.id)
                                else
                                    root.pane.downloadModel(row.modelData.id)
                            }
                            background: FocusRing { shown: action.visualFocus; cornerRadius: 4 }
                            contentItem: MText {
                                text: action.text
                                font { pixelSize: 11; underline: action.hovered }
                                color: row.modelData.isDownloaded ? root.colors.secondaryText : root.colors.primaryText
                            }
                        }
                    }
                    Row {
                        visible: row.modelData.isDownloading
                        x: 26
                        spacing: 8
                        Rectangle {
                            width: 200; height: 4; radius: 2
                            anchors.verticalCenter: parent.verticalCenter
                            color: root.colors.borderStroke
                            Rectangle { width: parent.width * Math.max(0, Math.min(1, row.modelData.progress)); height: parent.height; radius: 2; color: root.colors.tertiaryText }
                        }
                        MText { width: 30; horizontalAlignment: Text.AlignRight; text: row.modelData.percentText
                               font.pixelSize: 10; font.family: "monospace"; color: root.colors.secondaryText }
                        AbstractButton {
                            id: cancelDownload
                            text: qsTr("Cancel download")
                            Accessible.name: qsTr("Cancel downloading %1").arg(row.modelData.displayName)
                            Keys.onReturnPressed: cancelDownload.clicked()
                            Keys.onEnterPressed: cancelDownload.clicked()
                            Accessible.onPressAction: if (cancelDownload.enabled) cancelDownload.clicked()
                            onClicked: root.pane.cancelDownload(row.modelData.id)
                            background: FocusRing { shown: cancelDownload.visualFocus; cornerRadius: 4 }
                            contentItem: MText { text: "\u2715"; font.pixelSize: 12; color: root.colors.secondaryText }
                        }
                    }
                    AlertLine { x: 26; width: parent.width - 26; text: row.modelData.errorText; font.pixelSize: 10; color: "#ff3b30"
                                announcement: qsTr("%1: %2").arg(row.modelData.displayName).arg(row.modelData.errorText) }
                }
            }
            Repeater {
                model: root.pane.leftAloneTexts
                delegate: MText {
                    required property string modelData
                    width: parent.width; wrapMode: Text.WrapAnywhere
                    text: modelData; font.pixelSize: 10; color: root.colors.secondaryText
                }
            }
        }

        SectionContainer {
            visible: root.pane.showStorage
            colors: root.colors; title: qsTr("Storage"); width: parent.width
            Item {
                width: parent.width; height: 18
                MText { text: qsTr("Disk usage"); font.pixelSize: 13; color: root.colors.secondaryText }
                MText { anchors.right: parent.right; text: root.pane.diskUsageText; font.pixelSize: 13; font.weight: Font.Medium; color: root.colors.primaryText }
            }
        }
    }

    ConfirmationOverlay {
        colors: root.colors
        visible: root.pane.confirmationVisible
        title: root.pane.confirmationTitle
        message: root.pane.confirmationMessage
        confirmText: qsTr("Delete")
        onConfirmed: root.pane.confirm()
        onCancelled: root.pane.cancelConfirmation()
    }
}
