import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// Words per day as bars with their values above and weekday letters below. Heights, tones and
// texts come from the view model; a click selects a day.
ColumnLayout {
    id: chart
    property var days: []
    property real chartHeight: 40
    signal dayClicked(string key)
    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        Accessible.ignored: true
        Repeater {
            model: chart.days
            MText {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumHeight: 14
                horizontalAlignment: Text.AlignHCenter
                text: modelData.value
                font.pixelSize: 10
                font.bold: true
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 6
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.preferredHeight: chart.chartHeight + 18
        spacing: 4
        Repeater {
            model: chart.days
            AbstractButton {
                id: dayButton
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: modelData.tooltip
                Accessible.name: modelData.tooltip
                Accessible.description: modelData.accessibleValue
                onClicked: chart.dayClicked(modelData.dayKey)
                // The weekday letter sits at the bottom and the bar grows up from 6 above it,
                // so a tall bar never pushes the letters out of line.
                contentItem: Item {
                    MText {
                        id: weekday
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        height: 12
                        verticalAlignment: Text.AlignVCenter
                        text: dayButton.modelData.weekday
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: theme.secondaryText
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: weekday.top
                        anchors.bottomMargin: 6
                        height: dayButton.modelData.height
                        radius: 4
                        color: dayButton.modelData.empty ? theme.faded(theme.selectionFill, 0.75)
                                                          : theme.faded(theme.accentRed, dayButton.modelData.opacity)
                    }
                }
            }
        }
    }
}
