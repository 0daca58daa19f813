import QtQuick
import QtQuick.Layouts
import "../../common/qml"

// One note in the sidebar: title and creation time, then two lines of its text.
Rectangle {
    id: row
    required property string noteId
    required property string title
    required property string timestamp
    required property string preview
    required property bool isSelected

    implicitHeight: column.implicitHeight + 18
    radius: 8
    color: isSelected ? theme.selectionFill : "transparent"
    border.color: isSelected ? theme.borderStroke : "transparent"
    border.width: 1

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 5

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MText {
                Layout.fillWidth: true
                text: row.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MText {
                text: row.timestamp
                font.pixelSize: 10
                font.weight: Font.Medium
                color: theme.secondaryText
            }
        }
        MText {
            Layout.fillWidth: true
            text: row.preview
            font.pixelSize: 12
            color: theme.secondaryText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: mainWindow.selectNote(row.noteId)
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: row.title
    Accessible.selected: row.isSelected
}
