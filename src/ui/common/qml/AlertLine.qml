import QtQuick

// A line that tells of a failure, shown while `text` is not empty. To a screen reader it is an
// alert named `announcement` (its text unless given), which it speaks as the line comes into
// view, wherever the focus is. The alert stays on the accessibility bus while hidden (an empty
// text leaves the bus, and came back only after it had turned visible: nothing told of it), and
// the holder's visibility is what changes, which Qt Quick tells the bus of.
Item {
    id: root
    property alias text: line.text
    property string announcement: text
    property alias font: line.font
    property alias color: line.color
    property alias bottomPadding: line.bottomPadding
    visible: text.length > 0
    implicitWidth: line.implicitWidth
    implicitHeight: line.implicitHeight
    height: line.height
    MText {
        id: line
        width: root.width
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.announcement
        Accessible.ignored: false
    }
}
