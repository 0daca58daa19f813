import QtQuick
import QtQuick.Controls.Basic
import "qrc:/murmo/ui/common/qml"

Item {
    id: root
    required property QtObject pane
    required property QtObject colors

    PaneScroll {
        anchors.fill: parent

        MText { objectName: "settingsProblem"
               visible: root.pane.settingsProblem.length > 0; width: parent.width; wrapMode: Text.WordWrap
               text: root.pane.settingsProblem; font.pixelSize: 12; color: root.colors.accentRed }

        SectionContainer {
            colors: root.colors; title: qsTr("Startup"); width: parent.width; z: 7; contentSpacing: 10
            CheckRow { colors: root.colors; title: qsTr("Launch at login"); on: root.pane.launchAtLogin
                       description: root.pane.launchAtLoginError; onToggled: root.pane.toggleLaunchAtLogin() }
            CheckRow { colors: root.colors; title: root.pane.showInTaskbarTitle; on: root.pane.showInTaskbar
                       interactive: root.pane.showInTaskbarChoosable; description: root.pane.showInTaskbarNote
                       onToggled: root.pane.toggleShowInTaskbar() }
        }

        SectionContainer {
            colors: root.colors; title: qsTr("Microphone"); width: parent.width; z: 6; contentSpacing: 12
            MurmoDropdown { model: root.pane.microphoneDropdown; colors: root.colors; label: qsTr("Microphone") }
            MText { text: root.pane.microphoneHelpText; width: parent.width; wrapMode: Text.WordWrap
                   font.pixelSize: 11; color: root.colors.secondaryText }
            MText { visible: root.pane.noMicrophones; text: qsTr("No microphones available.")
                   font.pixelSize: 11; color: root.colors.secondaryText }
        }

        SectionContainer {
            colors: root.colors; title: qsTr("Sound cues"); width: parent.width; z: 3; contentSpacing: 12
            CheckRow {
                colors: root.colors; title: qsTr("Play sounds when listening starts and stops")
                on: root.pane.soundCuesEnabled; onToggled: root.pane.toggleSoundCues()
                Column {
                    visible: root.pane.soundCuesEnabled
                    spacing: 16
                    Repeater {
                        model: [{ caption: qsTr("Start sound"), preview: qsTr("Preview start sound"), start: true },
                                { caption: qsTr("Stop sound"), preview: qsTr("Preview stop sound"), start: false }]
                        delegate: Column {
                            required property var modelData
                            required property int index
                            z: 2 - index
                            spacing: 6
                            MText { text: modelData.caption; font.pixelSize: 12; font.weight: Font.Medium; color: root.colors.secondaryText }
                            Row {
                                spacing: 10
                                MurmoDropdown {
                                    model: modelData.start ? root.pane.startSoundDropdown : root.pane.stopSoundDropdown
                                    colors: root.colors
                                    label: modelData.caption
                                }
                                AbstractButton {
                                    id: preview
                                    width: 36; height: 36
                                    hoverEnabled: true
                                    text: modelData.preview
                                    ToolTip.visible: preview.hovered
                                    ToolTip.text: modelData.preview
                                    Keys.onReturnPressed: preview.clicked()
                                    Keys.onEnterPressed: preview.clicked()
                                    Accessible.onPressAction: if (preview.enabled) preview.clicked()
                                    onClicked: modelData.start ? root.pane.previewStartSound() : root.pane.previewStopSound()
                                    background: Rectangle {
                                        radius: 8
                                        color: root.colors.selectionFill; border.color: root.colors.borderStroke
                                        FocusRing { shown: preview.visualFocus }
                                    }
                                    contentItem: MText { text: "\u25B6"; color: root.colors.tertiaryText; font.pixelSize: 13
                                                         horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                                }
                            }
                        }
                    }
                }
            }
        }

        SectionContainer {
            colors: root.colors; title: qsTr("Hotkeys"); width: parent.width; z: 1; contentSpacing: 12
            CheckRow {
                colors: root.colors; title: root.pane.hotkeys.dictationKeyTitle
                description: root.pane.hotkeys.dictationKeyHelp
                on: root.pane.hotkeys.fnKeyEnabled; onToggled: root.pane.hotkeys.toggleFnKey()
                Column {
                    visible: root.pane.hotkeys.fnKeyEnabled
                    spacing: 4
                    Repeater {
                        model: [{ value: "hold", title: root.pane.hotkeys.holdModeTitle },
                                { value: "double", title: root.pane.hotkeys.toggleModeTitle }]
                        delegate: RadioButton {
                            id: choice
                            required property var modelData
                            text: modelData.title
                            font.pixelSize: 13
                            font.family: root.colors.roundedFont
                            // The mark follows the setting alone: a click, a key or the bus
                            // (Press or Toggle) asks for the mode and the setting answers.
                            checkable: false
                            checked: root.pane.hotkeys.fnKeyMode === modelData.value
                            onClicked: root.pane.hotkeys.setFnKeyMode(modelData.value)
                            Keys.onReturnPressed: choice.clicked()
                            Keys.onEnterPressed: choice.clicked()
                            Accessible.onPressAction: if (choice.enabled) choice.clicked()
                            Accessible.onToggleAction: if (choice.enabled) choice.clicked()
                            indicator: Rectangle {
                                x: choice.leftPadding
                                y: (choice.height - height) / 2
                                width: 16; height: 16; radius: 8
                                color: "transparent"
                                border.color: choice.checked ? root.colors.tertiaryText : root.colors.borderStroke
                                border.width: 1.5
                                FocusRing { shown: choice.visualFocus }
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: 8; height: 8; radius: 4
                                    visible: choice.checked
                                    color: root.colors.tertiaryText
                                }
                            }
                            contentItem: MText {
                                leftPadding: 24
                                text: choice.text
                                font.pixelSize: 13
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
            }
            CheckRow {
                colors: root.colors; title: qsTr("Custom hotkey")
                on: root.pane.hotkeys.customHotkeyEnabled; onToggled: root.pane.hotkeys.toggleCustomHotkey()
                Column {
                    visible: root.pane.hotkeys.customHotkeyEnabled
                    spacing: 8
                    AbstractButton {
                        id: recorder
                        objectName: "hotkeyRecorder"
                        width: 190; height: 40
                        readonly property bool recording: root.pane.hotkeys.isRecordingHotkey
                        text: recording ? qsTr("Press your hotkey...") : root.pane.hotkeys.hotkeyDisplayString
                        Accessible.name: qsTr("Custom hotkey: %1").arg(recorder.text)
                        Accessible.description: qsTr("Press once to start, press again to stop")
                        // Space and Return start the recording; while it runs they are the
                        // hotkey being recorded, which the recorder hears on its own.
                        Keys.onReturnPressed: if (!recording) recorder.clicked()
                        Keys.onEnterPressed: if (!recording) recorder.clicked()
                        Accessible.onPressAction: if (recorder.enabled) recorder.clicked()
                        onClicked: root.pane.hotkeys.toggleHotkeyRecording()
                        background: Rectangle {
                            radius: 8
                            color: root.colors.surfaceBackground
                            border.color: recorder.recording ? "#ff3b30" : root.colors.borderStroke
                            border.width: recorder.recording ? 2 : 1
                            FocusRing { shown: recorder.visualFocus }
                        }
                        contentItem: Item {
                            MText {
                                x: 12; anchors.verticalCenter: parent.verticalCenter
                                text: recorder.text
                                font { pixelSize: 13; weight: recorder.recording ? Font.Normal : Font.Medium }
                                color: recorder.recording ? root.colors.secondaryText : root.colors.primaryText
                            }
                            MText {
                                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                                text: recorder.recording ? "\u25CF" : "\u2328"
                                color: recorder.recording ? "#ff3b30" : root.colors.tertiaryText
                                font.pixelSize: 14
                            }
                        }
                    }
                    MText { text: root.pane.hotkeys.recorderMessage.length > 0 ? root.pane.hotkeys.recorderMessage
                                                                              : qsTr("Press once to start, press again to stop")
                           font.pixelSize: 11; color: root.colors.secondaryText }
                }
            }
            MText { objectName: "hotkeySource"
                   visible: root.pane.hotkeys.hotkeySource.length > 0; width: parent.width; wrapMode: Text.WordWrap
                   text: root.pane.hotkeys.hotkeySource; font.pixelSize: 11; color: root.colors.secondaryText }
            MText { objectName: "hotkeyProblem"
                   visible: root.pane.hotkeys.hotkeyProblem.length > 0; width: parent.width; wrapMode: Text.WordWrap
                   text: root.pane.hotkeys.hotkeyProblem; font.pixelSize: 11; color: root.colors.accentRed }
        }

        SectionContainer {
            colors: root.colors; title: qsTr("Keep notes for"); width: parent.width; z: 2; contentSpacing: 16
            MurmoDropdown { model: root.pane.retentionDropdown; colors: root.colors; label: qsTr("Keep notes for") }
            Column {
                objectName: "clockDoubt"
                visible: root.pane.clockDoubt.length > 0
                width: parent.width; spacing: 8
                MText { width: parent.width; wrapMode: Text.WordWrap
                       text: root.pane.clockDoubt; font.pixelSize: 12; color: root.colors.accentRed }
                SmallButton {
                    objectName: "deleteOlderNotes"
                    colors: root.colors
                    text: qsTr("Delete older notes...")
                    Accessible.description: root.pane.clockDoubt
                    onClicked: root.pane.requestOldNotesDeletion()
                }
            }
            AbstractButton {
                id: clearAll
                objectName: "clearAllNotes"
                width: clearRow.implicitWidth + 32; height: 34
                text: qsTr("Clear all notes")
                Keys.onReturnPressed: clearAll.clicked()
                Keys.onEnterPressed: clearAll.clicked()
                Accessible.onPressAction: if (clearAll.enabled) clearAll.clicked()
                onClicked: root.pane.requestClearAllData()
                background: Rectangle {
                    radius: 8
                    color: "transparent"; border.color: root.colors.borderStroke
                    FocusRing { shown: clearAll.visualFocus }
                }
                contentItem: Item {
                    Row {
                        id: clearRow
                        anchors.centerIn: parent
                        spacing: 8
                        Symbol { name: "delete"; size: 14; color: root.colors.primaryText; anchors.verticalCenter: parent.verticalCenter }
                        MText { text: clearAll.text; font.pixelSize: 13; font.weight: Font.DemiBold; color: root.colors.primaryText }
                    }
                }
            }
        }
    }

    ConfirmationOverlay {
        colors: root.colors
        visible: root.pane.confirmationVisible
        title: root.pane.confirmationTitle
        message: root.pane.confirmationMessage
        confirmText: root.pane.confirmationButton
        onConfirmed: root.pane.confirm()
        onCancelled: root.pane.cancelConfirmation()
    }
}
