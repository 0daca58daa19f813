import QtQuick
import "qrc:/murmo/ui/common/qml"

// One option: its mark and title; a click anywhere on the row flips it.
Item {
    id: root
    required property QtObject colors
    property string title
    property string description
    property bool on: false
    property bool interactive: true
    property bool unavailable: false
    default property alias details: extra.data
    signal toggled()
    width: parent ? parent.width : 400
    implicitHeight: row.height + 12
    opacity: root.interactive ? 1 : 0.45
    Row {
        id: row
        y: 6
        spacing: 12
        width: parent.width
        CheckIcon { colors: root.colors; on: root.on; unavailable: root.unavailable }
        Column {
            spacing: 4
            width: row.width - 30
            MText {
                text: root.title
                font { family: root.colors.roundedFont; pixelSize: 13; weight: Font.DemiBold }
                color: root.colors.primaryText
            }
            MText {
                visible: root.description.length > 0
                width: parent.width
                text: root.description
                wrapMode: Text.WordWrap
                font { family: root.colors.roundedFont; pixelSize: 11 }
                color: root.colors.secondaryText
            }
            Column { id: extra; spacing: 12; width: parent.width; topPadding: children.length > 0 ? 8 : 0 }
        }
    }
    MouseArea {
        width: parent.width
        height: 40
        z: -1
        enabled: root.interactive
        cursorShape: Qt.PointingHandCursor
        onClicked: root.toggled()
    }
}
