import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Murmo.Controls

// The settings drop-down: draws a MurmoDropdownModel and forwards pointer and key input to it.
// The open menu lives in the window's overlay layer, so no scrolling pane clips it and no later
// view covers it. That layer spans the window while the menu is open: a press anywhere outside
// the control and the menu only closes the menu, and nothing beneath sees it or the wheel.
// To a screen reader the control is a combo box valued by the chosen title and labelled `label`.
DropdownControl {
    id: root
    required property QtObject model
    required property QtObject colors
    property string fontFamily: colors.roundedFont

    // `label` is what the choice is about, for a screen reader (the pane shows it as the
    // section's title); the value it reads is the chosen title.
    value: root.model.selectedTitle
    expanded: root.model.isExpanded
    width: model.controlWidth
    implicitHeight: face.height
    // Makes the control part of the accessibility tree; it tells its name, value and label itself.
    Accessible.role: Accessible.ComboBox
    onPressRequested: { root.forceActiveFocus(); root.model.handleControlTap() }

    // The keys of the control and of its open menu.
    function handleKey(event) {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
            event.accepted = model.isExpanded
            model.dismiss()
        } else if (event.key === Qt.Key_Down) {
            event.accepted = model.moveHighlight(1)
        } else if (event.key === Qt.Key_Up) {
            event.accepted = model.moveHighlight(-1)
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = model.activate()
        } else if (event.text.length > 0) {
            event.accepted = model.typeAhead(event.text)
        }
    }
    Keys.onPressed: (event) => handleKey(event)

    // The control: the title (or, open with search, the search field) and the chevron.
    component Face: Rectangle {
        id: faceRoot
        required property QtObject model
        required property QtObject colors
        required property string fontFamily
        property bool open: false
        property bool focused: false
        property alias searchField: search
        signal tapped()
        readonly property bool searching: open && model.isSearchEnabled
        width: model.controlWidth
        height: 36
        radius: 8
        color: colors.selectionFill
        border.color: focused ? colors.tertiaryText : colors.borderStroke
        border.width: 1

        Text {
            visible: !faceRoot.searching
            anchors { left: parent.left; leftMargin: 12; right: chevron.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: faceRoot.model.selectedTitle
            font { family: faceRoot.fontFamily; pixelSize: 13; weight: Font.Medium }
            color: faceRoot.colors.primaryText
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
        }
        TextInput {
            id: search
            objectName: "dropdownSearch"
            visible: faceRoot.searching
            enabled: faceRoot.searching
            anchors { left: parent.left; leftMargin: 12; right: chevron.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: faceRoot.model.searchText
            onTextEdited: faceRoot.model.searchText = text
            font { family: faceRoot.fontFamily; pixelSize: 13; weight: Font.Medium }
            color: faceRoot.colors.primaryText
            Accessible.name: faceRoot.model.searchPrompt
            // Return is used up here: passed on, it would reopen the menu the choice just closed.
            Keys.onReturnPressed: (event) => { faceRoot.model.submitSearch(); event.accepted = true }
            Keys.onEnterPressed: (event) => { faceRoot.model.submitSearch(); event.accepted = true }
            Text {
                visible: search.text.length === 0
                text: faceRoot.model.searchPrompt
                font: search.font
                color: faceRoot.colors.secondaryText
            }
        }
        Text {
            id: chevron
            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: faceRoot.open ? "\u2303" : "\u2304"
            font { pixelSize: 12; weight: Font.DemiBold }
            color: faceRoot.colors.tertiaryText
        }
        // The whole rectangle is the hit area; the search field above it takes its own clicks
        // (to place the caret).
        MouseArea {
            z: -1
            anchors.fill: parent
            onClicked: faceRoot.tapped()
        }
    }

    Face {
        id: face
        model: root.model
        colors: root.colors
        fontFamily: root.fontFamily
        focused: root.activeFocus
        onTapped: { root.forceActiveFocus(); root.model.handleControlTap() }
    }

    Connections {
        target: root.model
        function onExpandedChanged() {
            if (root.model.isExpanded)
                layer.open()
            else
                layer.close()
        }
        function onHighlightMoved(index) { list.positionViewAtIndex(index, ListView.Contain) }
        // The focus goes from the search field to the highlighted option and back in one move: a
        // binding on each side let it pass through the list and the menu on the way, and a
        // screen reader read out every stop.
        function onSearchFocusChanged() {
            if (!root.model.isExpanded)
                return
            if (root.model.isSearchFocused)
                openFace.searchField.forceActiveFocus()
            else
                list.forceActiveFocus()
        }
    }

    Popup {
        id: layer
        parent: T.Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: false
        dim: false
        focus: true
        // The model alone decides when the menu closes; presses outside reach `outside` below.
        closePolicy: Popup.NoAutoClose
        background: null

        // Where the control is in the window, taken as the menu opens (the layer blocks scrolling).
        property rect controlRect: Qt.rect(0, 0, 0, 0)
        readonly property rect menuRect: root.model.menuHeight >= 0
                                         ? root.model.menuRect(controlRect, Qt.size(width, height))
                                         : Qt.rect(0, 0, 0, 0)
        // The menu is laid out, its rows made and the chosen one in view before it shows: the
        // focus it takes goes straight to the highlighted row (a screen reader hears no list and
        // no other row first). It scrolls only as far as the chosen row needs: a menu opened at
        // its top hides nothing above, and the chosen row is never cut at an edge.
        onAboutToShow: {
            const p = root.mapToItem(null, 0, 0)
            controlRect = Qt.rect(p.x, p.y, root.width, face.height)
            list.forceLayout()
            list.positionViewAtBeginning()
            list.positionViewAtIndex(Math.max(0, root.model.highlightedIndex()), ListView.Contain)
            // Where the focus lands as the menu shows: a menu with search opens for typing (the
            // model says so a moment later, once the field is drawn; the focus is there already).
            if (root.model.isSearchEnabled)
                openFace.searchField.focus = true
            else
                list.focus = true
        }
        // The control had the focus when the menu opened (a click gives it); it gets it back, or
        // once answered, the question a choice asked (the choice is made before the menu closes).
        onClosed: keyboardFocus.giveBack(root)

        contentItem: FocusScope {
            focus: true
            Keys.onPressed: (event) => root.handleKey(event)

            MouseArea {
                objectName: "dropdownOutside"
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onPressed: root.model.dismiss()
                onWheel: (wheel) => { wheel.accepted = true }
            }

            Face {
                id: openFace
                x: layer.controlRect.x
                y: layer.controlRect.y
                model: root.model
                colors: root.colors
                fontFamily: root.fontFamily
                open: true
                focused: true
                onTapped: root.model.handleControlTap()
            }

            // The menu's shadow: soft layers of the border colour, 6 points down.
            Repeater {
                model: 3
                Rectangle {
                    required property int index
                    x: menu.x - 3 * (index + 1)
                    y: menu.y + 6 - 3 * (index + 1)
                    width: menu.width + 6 * (index + 1)
                    height: menu.height + 6 * (index + 1)
                    radius: 10 + 3 * (index + 1)
                    color: root.colors.borderStroke
                    opacity: 0.28 - 0.08 * index
                }
            }

            Rectangle {
                id: menu
                objectName: "dropdownMenu"
                x: layer.menuRect.x
                y: layer.menuRect.y
                width: layer.menuRect.width
                height: layer.menuRect.height
                radius: 10
                color: root.colors.surfaceBackground
                border.color: root.colors.borderStroke
                clip: true

                // The menu's padding and gaps are part of it: a press there does nothing.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    onWheel: (wheel) => { wheel.accepted = true }
                }

                // To a screen reader the options are a list named like the control; the
                // highlighted option holds the focus, so each move is told as it is made. The
                // keys go on to the handler above, unless the search field has them.
                ListView {
                    id: list
                    objectName: "dropdownList"
                    anchors { fill: parent; margins: 6 }
                    spacing: 3
                    boundsBehavior: Flickable.StopAtBounds
                    keyNavigationEnabled: false
                    // No current row of the view's own: it would take the focus (the first row, as
                    // the menu opens) before the highlighted one does.
                    currentIndex: -1
                    Accessible.role: Accessible.List
                    Accessible.name: root.label
                    model: root.model.rows
                    // Every option is made at once, however far the menu is scrolled, as if all
                    // were in view (the menu clips what is not): a screen reader counts and reads
                    // all of them. A list view makes rows beyond its view only later, and only
                    // in the direction it last moved.
                    displayMarginBeginning: count * (30 + spacing)
                    displayMarginEnd: count * (30 + spacing)
                    // Shown whenever options lie out of view, not only while scrolling: a menu
                    // opened at its chosen option may hide some above it.
                    ScrollBar.vertical: ScrollBar {
                        policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                        Accessible.ignored: true
                    }
                    delegate: Rectangle {
                        id: option
                        required property var value
                        required property string title
                        required property bool selected
                        required property bool highlighted
                        focus: highlighted
                        // A row scrolled out of the menu is not shown, to a screen reader either.
                        visible: y + height > list.contentY && y < list.contentY + list.height
                        Accessible.role: Accessible.ListItem
                        Accessible.name: title
                        Accessible.selectable: true
                        Accessible.selected: selected
                        Accessible.onPressAction: root.model.selectOption(option.value)
                        width: list.width
                        height: 30
                        radius: 7
                        color: highlighted ? root.colors.selectionFill : "transparent"
                        Text {
                            x: 10
                            width: 14
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u2713"
                            opacity: parent.selected ? 1 : 0
                            font { pixelSize: 12; weight: Font.DemiBold }
                            color: root.colors.tertiaryText
                        }
                        Text {
                            x: 32
                            width: parent.width - 42
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.title
                            elide: Text.ElideRight
                            font { family: root.fontFamily; pixelSize: 13; weight: Font.Medium }
                            color: root.colors.primaryText
                        }
                        MouseArea {
                            anchors.fill: parent
                            hoverEnabled: true
                            onEntered: root.model.handleRowHover(parent.value, true)
                            onExited: root.model.handleRowHover(parent.value, false)
                            onClicked: root.model.selectOption(parent.value)
                        }
                    }
                }
                Text {
                    visible: list.count === 0
                    x: 16; y: 13
                    text: root.model.emptySearchTitle
                    font { family: root.fontFamily; pixelSize: 13; weight: Font.Medium }
                    color: root.colors.secondaryText
                }
            }
        }
    }
}
