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
                // By count, so a change of the rows updates the delegates instead of making them anew
                // (which would drop the keyboard focus from the row just used).
                model: root.pane.rows.length
                delegate: CheckRow {
                    required property int index
                    readonly property var modelData: root.pane.rows[index]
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
