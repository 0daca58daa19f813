import QtQuick

// Six bars whose heights the trial's view model gives from the input level.
Item {
    id: root
    property var heights: []
    width: 136
    height: 34
    Row {
        anchors.centerIn: parent
        spacing: 5
        Repeater {
            model: 6
            Rectangle {
                required property int index
                anchors.verticalCenter: parent.verticalCenter
                width: 5
                height: root.heights.length > index ? root.heights[index] : 8
                radius: 3
                color: theme.tertiaryText
                Behavior on height { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
