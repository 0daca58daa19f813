import QtQuick
import QtQuick.Layouts
import "../../common/qml"

// The settings page: the header and the card the settings view is shown in.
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
        // Only when there is no settings view or it failed to load: say so, and where the
        // settings are kept.
        WorkspaceEmptyState {
            objectName: "settingsUnavailable"
            anchors.fill: parent
            visible: settingsContent.status === Loader.Error || settingsContent.status === Loader.Null
            symbol: "settings"
            title: qsTr("Murmo could not show its settings. They are kept in ~/.config/Murmo/settings.json.")
        }
    }
}
