import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// The applications dictated into, with their share of the words and their sessions.
Item {
    MText {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        visible: mainWindow.usage.apps.length === 0
        text: qsTr("App activity will appear here after your first dictation.")
        wrapMode: Text.WordWrap
        font.weight: Font.Medium
        color: theme.secondaryText
    }
    ListView {
        id: list
        objectName: "appsList"
        anchors.fill: parent
        visible: mainWindow.usage.apps.length > 0
        clip: true
        spacing: 10
        // The scroll bar gets a lane of its own beside the rows, so it never covers the counts.
        rightMargin: appsScrollBar.visible ? appsScrollBar.width + 6 : 4
        bottomMargin: 10
        boundsBehavior: Flickable.StopAtBounds
        // Shown whenever the rows do not all fit, not only while scrolling: the last row may be cut.
        ScrollBar.vertical: ScrollBar {
            id: appsScrollBar
            objectName: "appsScrollBar"
            policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }
        model: mainWindow.usage.apps
        delegate: ColumnLayout {
            id: row
            required property var modelData
            width: list.width - list.rightMargin
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                MText {
                    Layout.fillWidth: true
                    text: row.modelData.title
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                MText {
                    text: row.modelData.words
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: theme.secondaryText
                }
            }
            Rectangle {
                id: track
                Layout.fillWidth: true
                implicitHeight: 8
                radius: 4
                color: theme.selectionFill
                Rectangle {
                    height: parent.height
                    radius: 4
                    width: Math.max(track.width * row.modelData.ratio, 8)
                    color: theme.faded(theme.accentRed, 0.82)
                }
            }
            MText {
                text: row.modelData.sessions
                font.pixelSize: 11
                font.weight: Font.Medium
                color: theme.secondaryText
            }
        }
    }
}
