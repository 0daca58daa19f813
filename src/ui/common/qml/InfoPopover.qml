import QtQuick
import QtQuick.Controls.Basic

// The body of every info and help popover: the text at 12 medium, padded 12, a fixed width.
Popup {
    id: popover
    property string text
    property int textWidth: 260
    padding: 12
    margins: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 10
        color: theme.appBackground
        border.color: theme.borderStroke
        border.width: 1
    }
    contentItem: MText {
        width: popover.textWidth - 24
        text: popover.text
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        font.weight: Font.Medium
    }
    width: textWidth
}
