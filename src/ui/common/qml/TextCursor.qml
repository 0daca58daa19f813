import QtQuick

// The text cursor of Murmo's text fields and editors, in the accent colour: shown while its
// field has the keyboard focus and nothing is selected, blinking at the desktop's rate, and
// steady for a moment after each move.
Rectangle {
    id: cursor
    width: 2
    color: theme.accentRed
    visible: parent.activeFocus && !parent.readOnly && parent.selectionStart === parent.selectionEnd
    opacity: shown ? 1 : 0

    property bool shown: true

    Connections {
        target: cursor.parent
        function onCursorPositionChanged() {
            cursor.shown = true
            blink.restart()
        }
    }
    Timer {
        id: blink
        interval: Math.max(Qt.styleHints.cursorFlashTime / 2, 0)
        running: cursor.visible && interval > 0
        repeat: true
        onTriggered: cursor.shown = !cursor.shown
        onRunningChanged: cursor.shown = true
    }
}
