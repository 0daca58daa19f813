import QtQuick

// A page title: large, bold, rounded, centred.
Text {
    property int size: 28
    font.family: theme.roundedFont
    font.pixelSize: size
    font.weight: Font.Bold
    color: theme.primaryText
    horizontalAlignment: Text.AlignHCenter
}
