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

    Component.onCompleted: mainWindow.appear()

    NotesPage {
        anchors.fill: parent
        visible: mainWindow.destination === "notes"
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

    DeleteConfirmation {
        anchors.centerIn: parent
    }
}
