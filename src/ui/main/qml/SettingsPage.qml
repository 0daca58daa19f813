import QtQuick
import QtQuick.Layouts
import "../../common/qml"

// The settings page: the header and the card the settings view is shown in. Until there is a
// settings view the card says where the settings are kept.
ColumnLayout {
    spacing: 0
    PageHeader {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 22
        Layout.bottomMargin: 16
        title: qsTr("Settings")
    }
    PageCard {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.bottomMargin: 24
        Loader {
            id: settingsContent
            anchors.fill: parent
            source: typeof settingsView !== "undefined" ? settingsView : ""
        }
        WorkspaceEmptyState {
            anchors.fill: parent
            visible: settingsContent.status !== Loader.Ready
            symbol: "settings"
            title: qsTr("Settings can't be changed here yet. They are kept in ~/.config/Murmo/settings.json.")
        }
    }
}
