import QtQuick
import "../../common/qml"

// The mark of a chosen or granted row: a filled check while `on`, a faint ring otherwise.
Symbol {
    property bool on: false
    size: 18
    name: on ? "checkmark-circle" : "circle"
    color: on ? theme.tertiaryText : theme.faded(theme.secondaryText, 0.3)
}
