import QtQuick
import "qrc:/murmo/ui/common/qml"

// A titled group of one pane: the title, 16 points, then the content.
Column {
    id: root
    required property QtObject colors
    property string title
    default property alias content: body.data
    property alias contentSpacing: body.spacing
    spacing: 16
    MText {
        text: root.title
        font { family: root.colors.roundedFont; pixelSize: 15; bold: true }
        color: root.colors.primaryText
    }
    Column { id: body; width: root.width }
}
