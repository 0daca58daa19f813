import QtQuick

// The card every page shows under its header: the surface colour on a rounded rectangle of
// radius 16 with a 1-point border and a soft shadow.
Item {
    id: card
    default property alias content: inner.data

    // Shadow: borderStroke at 0.8, radius 18, 10 down, as a few soft layers.
    Repeater {
        model: 5
        Rectangle {
            required property int index
            x: -index * 2
            y: 10 - index * 2 + 4
            width: card.width + index * 4
            height: card.height + index * 4 - 8
            radius: 16 + index * 2
            color: theme.faded(theme.borderStroke, 0.8 / (index * 1.6 + 2.5))
        }
    }
    Rectangle {
        id: inner
        anchors.fill: parent
        radius: 16
        color: theme.surfaceBackground
        clip: true
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.color: theme.borderStroke
        border.width: 1
    }
}
