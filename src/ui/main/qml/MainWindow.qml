import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// The main window: the page of the controller's destination over the window background.
// It only draws `mainWindow` (a MainWindow view model).
Rectangle {
    id: root
    color: theme.appBackground
    implicitWidth: 960
    implicitHeight: 700

    Component.onCompleted: {
        mainWindow.appear()
        // Once the view has placed the page in its window.
        Qt.callLater(() => keyboardFocus.giveNamed(root, mainWindow.startFocus()))
    }

    // Ctrl+Q quits from every page, as the status menu's "Quit Murmo" does.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: mainWindow.quitApplication()
    }

    // A hidden page holds no focus: keys must not reach a note no one sees.
    NotesPage {
        anchors.fill: parent
        visible: mainWindow.destination === "notes"
        enabled: visible
    }
    Loader {
        anchors.fill: parent
        active: mainWindow.destination === "usage"
        sourceComponent: UsagePage {}
    }
    Loader {
        anchors.fill: parent
        active: mainWindow.destination === "settings"
        sourceComponent: SettingsPage {}
    }

    Connections {
        target: mainWindow
        function onFocusRequested(control) {
            if (!keyboardFocus.giveNamed(root, control))
                keyboardFocus.giveFirst(root)
        }
    }

    DeleteConfirmation {
        anchors.centerIn: parent
    }
}
