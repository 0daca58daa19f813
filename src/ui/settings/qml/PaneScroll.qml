import QtQuick
import QtQuick.Controls.Basic
import "qrc:/murmo/ui/common/qml"

// The scrolling column every pane lays its sections in: at most 620 wide, 32 left and right,
// 24 below.
Flickable {
    id: root
    default property alias sections: column.data
    property alias spacing: column.spacing
    // A scroll bar that stays on screen, for a pane whose length is not plain to see.
    property bool showsScrollIndicator: false
    ScrollBar.vertical: ScrollBar {
        objectName: "paneScrollBar"
        policy: root.showsScrollIndicator ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        visible: root.showsScrollIndicator
    }
    contentHeight: column.height + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    // A control Tab reaches below or above the visible part is scrolled into view.
    function reveal(item) {
        let inside = item
        while (inside && inside !== column)
            inside = inside.parent
        if (!inside)
            return
        const box = item.mapToItem(column, 0, 0, item.width, item.height)
        if (box.y < contentY)
            contentY = Math.max(0, box.y - 12)
        else if (box.y + box.height > contentY + height)
            contentY = Math.max(0, Math.min(contentHeight - height, box.y + box.height - height + 12))
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.reveal(root.Window.window.activeFocusItem) }
    }
    Column {
        id: column
        x: 32
        width: Math.min(620, root.width - 64)
        spacing: 24
    }
}
