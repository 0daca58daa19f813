import QtQuick

// The glass look shared by the three button styles: a frosted fill, an optional tint, an
// outline and a soft shadow, on a rounded rectangle of radius 10. It only draws.
Item {
    id: glass

    property bool pressed: false
    property real pressedOpacity: 0.9
    property real pressedScale: 0.95
    property color tint: "transparent"
    // A plain outline colour, or (when gradientOutline) the glass gradient.
    property bool gradientOutline: true
    property color outlineColor: theme.faded(theme.borderStroke, 0.85)
    property real outlineWidth: 1
    // The control has the keyboard focus (from Tab, not from a click): a ring shows where it is.
    property bool focusShown: false

    readonly property real cornerRadius: 10

    opacity: pressed ? pressedOpacity : 1
    scale: pressed ? pressedScale : 1
    Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
    Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    // Shadow: borderStroke at 0.75, 8 blur, 2 down, approximated by layered soft edges.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: -index
            y: 2 - index + 1
            width: glass.width + 2 * index
            height: glass.height + 2 * index
            radius: glass.cornerRadius + index
            color: theme.faded(theme.borderStroke, 0.75 / (index + 2))
        }
    }

    // The gradient outline: a ring of the gradient under the inset fill.
    Rectangle {
        anchors.fill: parent
        visible: glass.gradientOutline
        radius: glass.cornerRadius
        gradient: Gradient {
            GradientStop { position: 0.0; color: theme.faded(theme.appBackground, 0.72) }
            GradientStop { position: 1.0; color: theme.faded(theme.borderStroke, 0.68) }
        }
    }
    // The frosted fill: over the light window background it reads as a bright, almost white
    // surface; it is opaque so the outline ring does not show through.
    Rectangle {
        anchors.fill: parent
        anchors.margins: glass.gradientOutline ? glass.outlineWidth : 0
        radius: glass.cornerRadius - (glass.gradientOutline ? glass.outlineWidth / 2 : 0)
        color: "#fbfbf9"
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: glass.tint
        }
    }
    // A plain outline, stroked over everything.
    Rectangle {
        anchors.fill: parent
        visible: !glass.gradientOutline
        radius: glass.cornerRadius
        color: "transparent"
        border.color: glass.outlineColor
        border.width: glass.outlineWidth
    }
    FocusRing { shown: glass.focusShown; cornerRadius: glass.cornerRadius }
}
