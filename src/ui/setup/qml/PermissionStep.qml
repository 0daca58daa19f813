import QtQuick
import "../../common/qml"

// One permission page: title, description, on the accessibility page the steps for this desktop
// and what Wayland allows, then the request button. It draws `page` (a PermissionStepModel).
Column {
    id: root
    property var page
    spacing: 32

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16
        SetupTitle {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.page.title
        }
        SetupSubtitle {
            anchors.horizontalCenter: parent.horizontalCenter
            // A little wider than the look asks: the rounded font is wider, and the speech
            // page's first line must stay whole up to its forced break.
            maxWidth: 420
            text: root.page.description
        }
    }

    Rectangle {
        visible: root.page.showsInstructions
        anchors.horizontalCenter: parent.horizontalCenter
        width: 400
        height: steps.implicitHeight + 40
        radius: 12
        color: theme.surfaceBackground
        border.color: theme.borderStroke
        border.width: 1
        Column {
            id: steps
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12
            Repeater {
                model: root.page.instructions
                Row {
                    required property var modelData
                    required property int index
                    spacing: 12
                    width: steps.width
                    Text {
                        width: 20
                        text: (index + 1) + "."
                        font.family: theme.roundedFont
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: theme.primaryText
                    }
                    MText {
                        width: parent.width - 32
                        text: modelData
                        wrapMode: Text.WordWrap
                        font.family: theme.roundedFont
                        font.pixelSize: 14
                        color: theme.primaryText
                    }
                }
            }
        }
    }

    SetupSubtitle {
        visible: root.page.note.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        maxWidth: 420
        font.pixelSize: 13
        text: root.page.note
        // What is missing (no sound server, no way to type) is read out, not only shown.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    SetupPrimaryButton {
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.page.buttonTitle
        active: !root.page.granted
        enabled: !root.page.granted
        onClicked: root.page.request()
    }
}
