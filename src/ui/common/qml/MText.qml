import QtQuick

// Text in the windows' rounded font and primary colour; callers set size and weight. A screen
// reader reads it as a label (Qt 6.4 leaves a Text off the accessibility bus unless it is named);
// an empty one is left out.
Text {
    font.family: theme.roundedFont
    font.pixelSize: 13
    color: theme.primaryText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: text.length === 0
}
