import QtQuick

// One of the application's symbols in a colour, square, `size` pixels.
Image {
    property string name
    property color color: theme.primaryText
    property int size: 16
    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    source: name.length > 0 ? theme.symbol(name, color) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
