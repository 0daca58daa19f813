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
            MurmoDropdown { model: root.pane.languageDropdown; colors: root.colors }
        }

        SectionContainer {
            colors: root.colors; title: qsTr("Speech model"); width: parent.width; contentSpacing: 16
            Repeater {
                model: root.pane.engines
                delegate: CheckRow {
                    required property var modelData
                    colors: root.colors
                    title: modelData.name
                    description: modelData.description
                    on: modelData.selected
                    onToggled: root.pane.selectEngine(modelData.engine)
                }
            }
        }

        SectionContainer {
            visible: root.pane.showModels
            colors: root.colors; title: root.pane.modelSectionTitle; width: parent.width; contentSpacing: 16
            Repeater {
                model: root.pane.modelRows
                delegate: Column {
                    id: row
                    required property var modelData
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
                        MouseArea { anchors.fill: parent; onClicked: root.pane.selectModel(row.modelData.id) }
                    }
                    Item {
                        width: parent.width
                        height: 18
                        visible: !row.modelData.isDownloading
                        MText {
                            anchors.right: parent.right
                            text: row.modelData.isDownloaded ? qsTr("Delete") : qsTr("Download")
                            font { pixelSize: 11; underline: action.containsMouse }
                            color: row.modelData.isDownloaded ? root.colors.secondaryText : root.colors.primaryText
                            function press() {
                                if (row.modelData.isDownloaded)
                                    root.pane.requestDelete(row.modelData.id)
                                else
                                    root.pane.downloadModel(row.modelData.id)
                            }
                            // Six rows carry the same word: a screen reader names the model too.
                            Accessible.role: Accessible.Button
                            Accessible.name: row.modelData.isDownloaded ? qsTr("Delete %1").arg(row.modelData.displayName)
                                                                        : qsTr("Download %1").arg(row.modelData.displayName)
                            Accessible.onPressAction: press()
                            MouseArea {
                                id: action
                                anchors.fill: parent; hoverEnabled: true
                                onClicked: parent.press()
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
                        MText {
                            text: "\u2715"; font.pixelSize: 12; color: root.colors.secondaryText
                            MouseArea { anchors.fill: parent; onClicked: root.pane.cancelDownload(row.modelData.id) }
                        }
                    }
                    MText { visible: row.modelData.errorText.length > 0; x: 26; width: parent.width - 26; wrapMode: Text.WordWrap
                           text: row.modelData.errorText; font.pixelSize: 10; color: "#ff3b30" }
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
