import QtQuick
import QtQuick.Layouts
import "../../common/qml"

// The usage page: the header and the dashboard card.
ColumnLayout {
    spacing: 0
    PageHeader {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 22
        Layout.bottomMargin: 16
        title: qsTr("Insights")
    }
    PageCard {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.bottomMargin: 24
        UsageInsightsView {
            anchors.fill: parent
            anchors.topMargin: 24
        }
    }
}
