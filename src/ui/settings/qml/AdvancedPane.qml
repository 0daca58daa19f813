import QtQuick
import "qrc:/murmo/ui/common/qml"

Item {
    id: root
    required property QtObject pane
    required property QtObject colors

    PaneScroll {
        anchors.fill: parent
        SectionContainer {
            colors: root.colors; title: qsTr("Processing"); width: parent.width; contentSpacing: 12
            Repeater {
                model: root.pane.rows
                delegate: CheckRow {
                    required property var modelData
                    colors: root.colors
                    title: modelData.title
                    description: modelData.description
                    on: modelData.isOn
                    interactive: modelData.isInteractive
                    unavailable: !modelData.isInteractive
                    onToggled: root.pane.toggle(modelData.key)
                }
            }
        }
    }
}
