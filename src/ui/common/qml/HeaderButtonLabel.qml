import QtQuick

// A symbol in a 16-wide frame and a text, 8 apart, in one colour (the header buttons' label).
Row {
    property string symbol
    property string text
    property color color: theme.primaryText
    spacing: 8
    Item {
        width: 16
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        Symbol {
            anchors.centerIn: parent
            name: parent.parent.symbol
            color: parent.parent.color
            size: 16
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.text
        color: parent.color
        font.family: theme.roundedFont
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
}
