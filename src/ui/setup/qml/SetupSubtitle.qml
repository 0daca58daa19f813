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
}
