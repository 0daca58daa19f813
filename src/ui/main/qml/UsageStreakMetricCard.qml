import QtQuick
import QtQuick.Layouts
import "../../common/qml"

// A streak: symbol at the top, the number of days large at the bottom.
Rectangle {
    id: card
    property string title
    property string value
    property string symbol
    property real cardHeight: 82

    implicitHeight: cardHeight
    Layout.preferredHeight: cardHeight
    Layout.maximumHeight: cardHeight
    radius: 10
    color: theme.faded(theme.selectionFill, 0.68)
    border.color: theme.borderStroke
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: title
    Accessible.description: value

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 13
        anchors.rightMargin: 13
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 0
        Item {
            implicitWidth: 20
            implicitHeight: 20
            Symbol { anchors.centerIn: parent; name: card.symbol; color: theme.tertiaryText; size: 17 }
        }
        Item { Layout.fillHeight: true }
        MText {
            Layout.fillWidth: true
            text: card.value
            font.pixelSize: card.cardHeight >= 130 ? 40 : 34
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 16
        }
        MText {
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: card.title.toUpperCase()
            font.pixelSize: 10
            font.bold: true
            color: theme.secondaryText
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 7
        }
    }
}
