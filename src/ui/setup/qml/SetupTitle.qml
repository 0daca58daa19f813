import QtQuick

// A page title: large, bold, rounded, centred.
Text {
    property int size: 28
    font.family: theme.roundedFont
    font.pixelSize: size
    font.weight: Font.Bold
    color: theme.primaryText
    horizontalAlignment: Text.AlignHCenter
    // Read as a label: Qt 6.4 leaves a Text off the accessibility bus unless it is named.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: text.length === 0
}
