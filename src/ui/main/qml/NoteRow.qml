import QtQuick
import "../../common/qml"

// One note in the sidebar: title and creation time, then two lines of its text.
Rectangle {
    id: row
    required property string noteId
    required property string title
    required property string timestamp
    required property string preview
    required property bool isSelected

    // A row scrolled out of the list is not shown, to a screen reader either.
    visible: !ListView.view
             || (y + height > ListView.view.contentY && y < ListView.view.contentY + ListView.view.height)

    // The row's height follows from its texts at once (not at the next layout pass), so the list
    // can scroll a far row into view exactly.
    implicitHeight: 9 + titleText.height + 5 + previewText.height + 9
    radius: 8
    color: isSelected ? theme.selectionFill : "transparent"
    border.color: isSelected ? theme.borderStroke : "transparent"
    border.width: 1

    MText {
        id: titleText
        x: 10
        y: 9
        width: Math.max(0, row.width - 20 - timestampText.implicitWidth - 8)
        text: row.title
        font.pixelSize: 13
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    MText {
        id: timestampText
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.baseline: titleText.baseline
        text: row.timestamp
        font.pixelSize: 10
        font.weight: Font.Medium
        color: theme.secondaryText
    }
    MText {
        id: previewText
        x: 10
        y: titleText.y + titleText.height + 5
        width: Math.max(0, row.width - 20)
        text: row.preview
        font.pixelSize: 12
        color: theme.secondaryText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    // The list has the keyboard focus and this is its selected row.
    property bool focusShown: false
    FocusRing { shown: row.focusShown; cornerRadius: 8 }

    MouseArea {
        anchors.fill: parent
        onClicked: mainWindow.selectNote(row.noteId)
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: row.title
    Accessible.description: row.preview
    Accessible.selectable: true
    Accessible.selected: row.isSelected
    Accessible.onPressAction: mainWindow.selectNote(row.noteId)
}
