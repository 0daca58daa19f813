import QtQuick
import QtQuick.Controls.Basic

// The settings drop-down: draws a MurmoDropdownModel and forwards pointer and key input to it.
// The menu floats over the views that follow (z raised while open).
FocusScope {
    id: root
    required property QtObject model
    required property QtObject colors
    property string fontFamily: colors.roundedFont

    width: model.controlWidth
    implicitHeight: control.height
    z: model.isExpanded ? 10 : 0
    activeFocusOnTab: true

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape && model.isExpanded) { model.dismiss(); event.accepted = true }
        else if (event.key === Qt.Key_Down) event.accepted = model.moveHighlight(1)
        else if (event.key === Qt.Key_Up) event.accepted = model.moveHighlight(-1)
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space)
            event.accepted = model.activate()
        else if (event.text.length > 0 && !model.isSearchEnabled) event.accepted = model.typeAhead(event.text)
    }

    Rectangle {
        id: control
        width: root.width
        height: 36
        radius: 8
        color: root.colors.selectionFill
        border.color: root.activeFocus ? root.colors.tertiaryText : root.colors.borderStroke
        border.width: 1

        Text {
            visible: !(root.model.isSearchEnabled && root.model.isExpanded)
            anchors { left: parent.left; leftMargin: 12; right: chevron.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: root.model.selectedTitle
            font { family: root.fontFamily; pixelSize: 13; weight: Font.Medium }
            color: root.colors.primaryText
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
        }
        TextInput {
            id: search
            visible: root.model.isSearchEnabled && root.model.isExpanded
            anchors { left: parent.left; leftMargin: 12; right: chevron.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: root.model.searchText
            onTextEdited: root.model.searchText = text
            font { family: root.fontFamily; pixelSize: 13; weight: Font.Medium }
            color: root.colors.primaryText
            focus: root.model.isSearchFocused
            onAccepted: root.model.submitSearch()
            Keys.onEscapePressed: root.model.dismiss()
            Keys.onDownPressed: root.model.moveHighlight(1)
            Keys.onUpPressed: root.model.moveHighlight(-1)
            Text {
                visible: search.text.length === 0
                text: root.model.searchPrompt
                font: search.font
                color: root.colors.secondaryText
            }
        }
        Text {
            id: chevron
            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
            text: root.model.isExpanded ? "\u2303" : "\u2304"
            font { pixelSize: 12; weight: Font.DemiBold }
            color: root.colors.tertiaryText
        }
        MouseArea {
            anchors.fill: parent
            visible: !(root.model.isSearchEnabled && root.model.isExpanded)
            onClicked: { root.forceActiveFocus(); root.model.handleControlTap() }
        }
    }

    // A click anywhere outside closes the open menu without choosing.
    MouseArea {
        parent: root.Window.contentItem
        anchors.fill: parent
        visible: root.model.isExpanded
        z: 9
        onPressed: (mouse) => {
            const p = mapToItem(root, mouse.x, mouse.y)
            const across = p.x >= 0 && p.x <= root.width
            const inControl = across && p.y >= 0 && p.y <= control.height
            const inMenu = across && p.y >= menu.y && p.y <= menu.y + menu.height
            if (!inControl && !inMenu)
                root.model.dismiss()
            mouse.accepted = false
        }
    }

    // The menu's shadow: soft layers of the border colour, 6 points down.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            visible: root.model.isExpanded
            x: -3 * (index + 1)
            y: menu.y + 6 - 3 * (index + 1)
            width: menu.width + 6 * (index + 1)
            height: menu.height + 6 * (index + 1)
            radius: 10 + 3 * (index + 1)
            color: root.colors.borderStroke
            opacity: 0.28 - 0.08 * index
            z: 10
        }
    }

    Rectangle {
        id: menu
        visible: root.model.isExpanded
        y: root.model.menuOffsetY
        width: root.width
        height: root.model.menuHeight
        radius: 10
        color: root.colors.surfaceBackground
        border.color: root.colors.borderStroke
        clip: true
        z: 11

        ListView {
            id: list
            anchors { fill: parent; margins: 6 }
            spacing: 3
            model: root.model.rows
            currentIndex: root.model.highlightedIndex
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Rectangle {
                required property var modelData
                width: list.width
                height: 30
                radius: 7
                color: modelData.highlighted ? root.colors.selectionFill : "transparent"
                Text {
                    x: 10
                    width: 14
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u2713"
                    opacity: modelData.selected ? 1 : 0
                    font { pixelSize: 12; weight: Font.DemiBold }
                    color: root.colors.tertiaryText
                }
                Text {
                    x: 32
                    width: parent.width - 42
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.title
                    elide: Text.ElideRight
                    font { family: root.fontFamily; pixelSize: 13; weight: Font.Medium }
                    color: root.colors.primaryText
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: root.model.handleRowHover(modelData.value, true)
                    onExited: root.model.handleRowHover(modelData.value, false)
                    onClicked: root.model.selectOption(modelData.value)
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
