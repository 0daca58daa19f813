import QtQuick
import "qrc:/murmo/ui/common/qml"

// The settings destination: the sidebar of panes and the pane selected. `preferences` is the
// PreferencesViewModel; all behaviour is in it.
Rectangle {
    id: root
    // Made anew for every visit of the settings destination (a test may hand one in).
    property QtObject preferences: typeof settingsFactory !== "undefined" ? settingsFactory.makePreferencesView() : null
    // The palette and the rounded font every window draws with.
    property QtObject colors: theme
    // The main window's card under it paints the surface in its rounded shape; a square fill
    // here would show past the card's rounded corners.
    color: "transparent"
    Component.onDestruction: if (preferences) preferences.close()

    Rectangle {
        id: sidebar
        width: 220
        height: parent.height
        color: "transparent"
        Column {
            x: 14; y: 14
            width: parent.width - 28
            spacing: 8
            Repeater {
                model: root.preferences.sidebar
                delegate: Rectangle {
                    required property var modelData
                    width: parent.width
                    height: 30
                    radius: 8
                    color: modelData.selected ? root.colors.selectionFill
                         : hover.containsMouse ? Qt.rgba(0.898, 0.894, 0.878, 0.5) : "transparent"
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.selected: modelData.selected
                    Accessible.onPressAction: root.preferences.selectTab(modelData.tab)
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                    MText {
                        x: 8; width: 16
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: ({ "general": "\u2699", "engine": "\u25A3", "permissions": "\u25C8",
                                 "advanced": "\u2261", "support": "?" })[modelData.tab]
                        font { pixelSize: 14; weight: Font.Medium }
                        color: root.colors.tertiaryText
                    }
                    MText {
                        x: 32
                        width: parent.width - 40
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.title
                        elide: Text.ElideRight
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 11
                        font { family: root.colors.roundedFont; pixelSize: 13; weight: Font.Medium }
                        color: modelData.selected ? root.colors.primaryText : root.colors.secondaryText
                    }
                    MouseArea {
                        id: hover
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.preferences.selectTab(modelData.tab)
                    }
                }
            }
        }
    }
    Rectangle { id: divider; x: sidebar.width; width: 1; height: parent.height; color: root.colors.borderStroke }

    Loader {
        id: pane
        x: divider.x + 1
        y: 24
        width: parent.width - x
        height: parent.height - y
        function show() {
            const file = ({ "general": "GeneralPane.qml", "engine": "EnginePane.qml",
                            "permissions": "PermissionsPane.qml", "advanced": "AdvancedPane.qml",
                            "support": "SupportPane.qml" })[root.preferences.selectedTab]
            setSource(file, { pane: root.preferences.pane, colors: root.colors })
        }
        Component.onCompleted: show()
        Connections {
            target: root.preferences
            function onSelectedTabChanged() { pane.show() }
        }
    }
}
