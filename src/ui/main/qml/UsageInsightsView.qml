import QtQuick
import QtQuick.Layouts
import "../../common/qml"

// The usage dashboard: five metric cards, the streaks beside recent activity, and the apps.
// The layout follows the space given; the figures are the view model's.
Item {
    id: view
    readonly property var usage: mainWindow.usage
    readonly property var layout: usage.layoutFor(width, height)

    Component.onCompleted: usage.appear()

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.bottomMargin: 20
        spacing: view.layout.sectionSpacing

        GridLayout {
            Layout.fillWidth: true
            columns: view.layout.columns
            rowSpacing: 10
            columnSpacing: 10
            Repeater {
                model: view.usage.metricCards
                UsageMetricCard {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.minimumWidth: view.layout.minimumColumnWidth
                    Layout.preferredWidth: 1
                    cardHeight: view.layout.cardHeight
                    title: modelData.title
                    value: modelData.value
                    detail: modelData.detail
                    symbol: modelData.symbol
                    help: modelData.help
                    accessibleValue: modelData.accessibleValue
                }
            }
        }

        // Wide: the streaks side by side beside the chart panel.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 142
            Layout.minimumHeight: 142
            Layout.maximumHeight: 142
            visible: view.layout.wide
            spacing: 16
            UsageStreakMetricCard {
                Layout.preferredWidth: 170
                Layout.alignment: Qt.AlignTop
                cardHeight: 142
                title: qsTr("Current streak")
                value: view.usage.currentStreak
                symbol: "flame"
            }
            UsageStreakMetricCard {
                Layout.preferredWidth: 170
                Layout.alignment: Qt.AlignTop
                cardHeight: 142
                title: qsTr("Longest streak")
                value: view.usage.longestStreak
                symbol: "trophy"
            }
            RecentActivityPanel {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
        // Narrow: a two-column streak grid over the chart panel.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 258
            Layout.minimumHeight: 258
            Layout.maximumHeight: 258
            visible: !view.layout.wide
            spacing: 12
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                rowSpacing: 12
                columnSpacing: 12
                UsageStreakMetricCard {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    cardHeight: 112
                    title: qsTr("Current streak")
                    value: view.usage.currentStreak
                    symbol: "flame"
                }
                UsageStreakMetricCard {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    cardHeight: 112
                    title: qsTr("Longest streak")
                    value: view.usage.longestStreak
                    symbol: "trophy"
                }
            }
            RecentActivityPanel {
                Layout.fillWidth: true
                Layout.preferredHeight: 134
                Layout.maximumHeight: 134
            }
        }

        UsageDashboardPanel {
            Layout.fillWidth: true
            Layout.fillHeight: true
            title: qsTr("Apps used")
            AppsList { anchors.fill: parent }
        }
    }

    component RecentActivityPanel: UsageDashboardPanel {
        title: qsTr("Recent activity")
        infoText: qsTr("Recent activity shows words dictated per day over the last 7 days. Days with no dictation stay empty and break the streak.")
        hoverInfo: true
        UsageActivityBarChart {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            days: view.usage.chartDays
            chartHeight: view.usage.chartHeight
            onDayClicked: key => view.usage.selectDay(key)
        }
    }
}
