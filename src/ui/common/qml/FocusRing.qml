import QtQuick

// Where the keyboard focus is: a ring just outside the item it is laid over, drawn while `shown`
// (a control's visualFocus: the focus came from the keyboard, not from a click).
Rectangle {
    property bool shown: false
    property real cornerRadius: 8
    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: theme.faded(theme.accentRed, 0.8)
    visible: shown
}
