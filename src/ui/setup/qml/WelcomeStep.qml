import QtQuick
import "../../common/qml"

// The welcome page: the title and the card of four features.
Column {
    spacing: 34
    SetupTitle {
        anchors.horizontalCenter: parent.horizontalCenter
        size: 36
        text: setup.welcomeTitle
    }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 360
        height: features.implicitHeight + 44
        radius: 12
        color: theme.surfaceBackground
        border.color: theme.borderStroke
        border.width: 1
        Column {
            id: features
            x: 24
            y: 22
            spacing: 16
            Repeater {
                model: setup.welcomeFeatures
                Row {
                    required property var modelData
                    spacing: 12
                    Item {
                        width: 20
                        height: 20
                        anchors.verticalCenter: parent.verticalCenter
                        Symbol {
                            anchors.centerIn: parent
                            name: modelData.icon
                            size: 15
                            color: theme.tertiaryText
                        }
                    }
                    MText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        font.family: theme.roundedFont
                        font.pixelSize: 15
                        color: theme.secondaryText
                    }
                }
            }
        }
    }
}
