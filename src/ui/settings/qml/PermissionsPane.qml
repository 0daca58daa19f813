import QtQuick
import "qrc:/murmo/ui/common/qml"

Item {
    id: root
    required property QtObject pane
    required property QtObject colors

    PaneScroll {
        anchors.fill: parent
        SectionContainer {
            colors: root.colors; title: qsTr("Permissions"); width: parent.width; contentSpacing: 16
            Repeater {
                // By count, so a change of the rows updates the delegates instead of making them anew
                // (which would drop the keyboard focus from the row just used).
                model: root.pane.rows.length
                delegate: Item {
                    required property int index
                    readonly property var modelData: root.pane.rows[index]
                    width: parent.width
                    height: Math.max(texts.height, 30)
                    Row {
                        spacing: 16
                        // The mark says whether the permission is granted; a screen reader reads it.
                        CheckIcon { colors: root.colors; on: modelData.granted
                                    Accessible.role: Accessible.StaticText; Accessible.name: modelData.stateTitle }
                        // The texts wrap in the room the button leaves them.
                        Column {
                            id: texts
                            width: parent.parent.width - 34 - (button.visible ? button.width + 16 : 0)
                            spacing: 2
                            MText { width: parent.width; wrapMode: Text.WordWrap
                                   text: modelData.title; font.pixelSize: 13; font.weight: Font.DemiBold; color: root.colors.primaryText }
                            MText { objectName: "permissionDescription"; width: parent.width; wrapMode: Text.WordWrap
                                   text: modelData.description; font.pixelSize: 11; color: root.colors.secondaryText }
                        }
                    }
                    SmallButton {
                        id: button
                        visible: modelData.buttonTitle.length > 0
                        anchors.right: parent.right
                        colors: root.colors
                        text: modelData.buttonTitle
                        onClicked: root.pane.press(modelData.key)
                    }
                }
            }
        }
    }
}
