import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// The sidebar's search box, bound to the window's search text.
Rectangle {
    id: searchBox
    implicitHeight: row.implicitHeight + 16
    radius: 9
    color: theme.appBackground
    border.color: theme.borderStroke
    border.width: 1

    // Clears the search and puts the keyboard focus in the field, where the next search is typed:
    // the button that cleared it goes away with the search, and the focus with it.
    function clearSearch() {
        mainWindow.clearSearch()
        field.forceActiveFocus(Qt.OtherFocusReason)
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        Symbol { name: "search"; color: theme.tertiaryText; size: 14 }
        TextField {
            id: field
            objectName: "searchField"
            Layout.fillWidth: true
            padding: 0
            leftPadding: 0
            rightPadding: 0
            background: null
            placeholderText: qsTr("Search notes")
            placeholderTextColor: theme.tertiaryText
            color: theme.primaryText
            selectionColor: theme.faded(theme.accentRed, 0.3)
            selectedTextColor: theme.primaryText
            cursorDelegate: TextCursor {}
            font.family: theme.roundedFont
            font.pixelSize: 13
            text: mainWindow.searchText
            onTextEdited: mainWindow.searchText = text
            // Up and Down open the note above or below in the list the search shows.
            Keys.onUpPressed: mainWindow.selectAdjacentNote(-1)
            Keys.onDownPressed: mainWindow.selectAdjacentNote(1)
            Accessible.name: qsTr("Search notes")
        }
        AbstractButton {
            id: clear
            objectName: "clearSearchButton"
            visible: mainWindow.searchText.length > 0
            text: qsTr("Clear search")
            Keys.onReturnPressed: clear.clicked()
            Keys.onEnterPressed: clear.clicked()
            Accessible.onPressAction: if (clear.enabled) clear.clicked()
            background: FocusRing { shown: clear.visualFocus; cornerRadius: 7 }
            implicitWidth: 14
            implicitHeight: 14
            hoverEnabled: true
            contentItem: Symbol { name: "clear"; color: theme.tertiaryText; size: 13 }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Clear search")
            onClicked: searchBox.clearSearch()
        }
    }
}
