import QtQuick

// Text in the windows' rounded font and primary colour; callers set size and weight.
Text {
    font.family: theme.roundedFont
    font.pixelSize: 13
    color: theme.primaryText
}
