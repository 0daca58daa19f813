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
            anchors.fill: parent
            source: typeof settingsView !== "undefined" ? settingsView : ""
        }
    }
}
