import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// The notes page: the header with the window's actions over the card of sidebar and editor.
ColumnLayout {
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 22
        Layout.bottomMargin: 16
        spacing: 16

        MText {
            text: qsTr("Murmo")
            font.pixelSize: 28
            font.bold: true
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 24 }
        RowLayout {
            spacing: 12
            MurmoGlassPrimaryButton {
                objectName: "recordButton"
                isActive: mainWindow.isListening
                contentItem: HeaderButtonLabel {
                    symbol: mainWindow.isListening ? "stop" : "record"
                    text: mainWindow.isListening ? qsTr("Stop") : qsTr("Record")
                    color: theme.accentRed
                }
                Accessible.name: mainWindow.isListening ? qsTr("Stop") : qsTr("Record")
                onClicked: mainWindow.toggleListeningFromHeader()
            }
            MurmoGlassButton {
                objectName: "newNoteButton"
                contentItem: HeaderButtonLabel { symbol: "new-note"; text: qsTr("New Note"); color: theme.primaryText }
                Accessible.name: qsTr("New Note")
                Accessible.description: qsTr("Creates and selects a new note")
                onClicked: mainWindow.createNoteFromHeader()
            }
            MurmoGlassIconButton {
                objectName: "insightsButton"
                symbol: "insights"
                help: qsTr("Insights")
                onClicked: mainWindow.showUsagePage()
            }
            MurmoGlassIconButton {
                objectName: "settingsButton"
                symbol: "settings"
                help: qsTr("Settings")
                onClicked: mainWindow.showSettingsPage()
            }
            // The application's commands, also where no status area shows the status menu.
            MurmoGlassIconButton {
                id: menuButton
                objectName: "windowMenuButton"
                symbol: "menu"
                help: qsTr("Menu")
                Accessible.role: Accessible.ButtonMenu
                onClicked: windowMenu.open()

                Menu {
                    id: windowMenu
                    y: menuButton.height + 4
                    x: menuButton.width - width
                    // Open, its first command has the focus: a screen reader names it at once
                    // (the menu itself is no control), and Down goes on from there.
                    onOpened: {
                        windowMenu.currentIndex = -1
                        windowMenu.currentIndex = 0
                    }
                    // The focus goes back to the button the menu came from.
                    onClosed: keyboardFocus.giveBack(menuButton)
                    MenuItem {
                        objectName: "checkForUpdatesItem"
                        text: qsTr("Check for Updates...")
                        onTriggered: mainWindow.checkForUpdates()
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "quitItem"
                        text: qsTr("Quit Murmo")
                        onTriggered: mainWindow.quitApplication()
                    }
                }
            }
        }
    }

    PageCard {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.bottomMargin: 24

        RowLayout {
            anchors.fill: parent
            spacing: 0
            NotesSidebar {
                Layout.fillHeight: true
                Layout.minimumWidth: 260
                Layout.preferredWidth: 292
                Layout.maximumWidth: 330
            }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: theme.borderStroke
            }
            NoteDetailPane {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }
}
