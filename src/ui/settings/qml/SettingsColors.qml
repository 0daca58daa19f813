import QtQuick

// The palette the settings panes draw with.
QtObject {
    readonly property color appBackground: "#f7f7f4"
    readonly property color surfaceBackground: "#f2f1ee"
    readonly property color selectionFill: "#e5e4e0"
    readonly property color borderStroke: "#e2e2de"
    readonly property color tertiaryText: "#b0b1ac"
    readonly property color primaryText: "#26251f"
    readonly property color secondaryText: "#787671"
    readonly property color accentRed: "#ff3b30"
    readonly property string font: ""
}
