import QtQuick

// One of the application's symbols in a colour, square, `size` pixels.
Item {
    property string name
    property color color: theme.primaryText
    property int size: 16
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(parent.size * 2, parent.size * 2)
        source: parent.name.length > 0 ? theme.symbol(parent.name, parent.color) : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
