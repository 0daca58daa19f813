import QtQuick
import QtQuick.Controls.Basic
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
                id: tabs
                // By count, so a change of selection updates the tabs instead of making them
                // anew (which would drop the keyboard focus from the tab just chosen).
                model: root.preferences.sidebar.length
                // The panes are a list of tabs: Tab reaches the one shown, Up and Down move
                // to the one above or below and show it, Space or Return show the one focused.
                delegate: TabButton {
                    id: tab
                    checkable: false
                    checked: modelData.selected
                    required property int index
                    readonly property var modelData: root.preferences.sidebar[index]
                    objectName: "paneTab_" + modelData.tab
                    width: parent.width
                    height: 30
                    hoverEnabled: true
                    // A tab that loses its selection while it has the focus (the pane chosen
                    // through the bus, or by the program) stays a tab stop until the focus goes.
                    focusPolicy: modelData.selected || tab.activeFocus ? Qt.StrongFocus : Qt.ClickFocus
                    text: modelData.title
                    Accessible.name: modelData.title
                    Accessible.selected: modelData.selected
                    onClicked: root.preferences.selectTab(modelData.tab)
                    Keys.onReturnPressed: tab.clicked()
                    Keys.onEnterPressed: tab.clicked()
                    Accessible.onPressAction: if (tab.enabled) tab.clicked()
                    Keys.onUpPressed: tab.step(-1)
                    Keys.onDownPressed: tab.step(1)
                    function step(delta) {
                        const next = tabs.itemAt(tab.index + delta)
                        if (!next)
                            return
                        next.forceActiveFocus(Qt.TabFocusReason)
                        root.preferences.selectTab(next.modelData.tab)
                    }
                    background: Rectangle {
                        radius: 8
                        color: tab.modelData.selected ? root.colors.selectionFill
                             : tab.hovered ? Qt.rgba(0.898, 0.894, 0.878, 0.5) : "transparent"
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                        FocusRing { shown: tab.visualFocus }
                    }
                    contentItem: Item {
                        MText {
                            x: 8; width: 16
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignHCenter
                            text: ({ "general": "\u2699", "engine": "\u25A3", "permissions": "\u25C8",
                                     "advanced": "\u2261", "support": "?" })[tab.modelData.tab]
                            font { pixelSize: 14; weight: Font.Medium }
                            color: root.colors.tertiaryText
                        }
                        MText {
                            x: 32
                            width: parent.width - 40
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.modelData.title
                            elide: Text.ElideRight
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 11
                            font { family: root.colors.roundedFont; pixelSize: 13; weight: Font.Medium }
                            color: tab.modelData.selected ? root.colors.primaryText : root.colors.secondaryText
                        }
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
            const placed = !keyboardFocus.stranded(root)
            setSource(file, { pane: root.preferences.pane, colors: root.colors })
            // The pane left may have taken the focus with it (its open question): the pane
            // list's tab of the pane shown has it then.
            if (placed && keyboardFocus.stranded(root))
                keyboardFocus.giveNamed(sidebar, "paneTab_" + root.preferences.selectedTab)
        }
        Component.onCompleted: show()
        Connections {
            target: root.preferences
            function onSelectedTabChanged() { pane.show() }
        }
    }
}
