import QtQuick

// A page's description under its title: centred lines, as tall as the text needs.
Text {
    property real maxWidth: 360
    width: Math.min(implicitWidth, maxWidth)
    font.family: theme.roundedFont
    font.pixelSize: 15
    color: theme.secondaryText
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    // Read as a label: Qt 6.4 leaves a Text off the accessibility bus unless it is named.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: text.length === 0
}
