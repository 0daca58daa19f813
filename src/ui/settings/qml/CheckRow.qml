import QtQuick
import QtQuick.Controls.Basic
import "qrc:/murmo/ui/common/qml"

// One option: its mark and title; a click anywhere on the row flips it, and so do Space and
// Return once Tab has reached it. To a screen reader it is a check box named by its title.
Item {
    id: root
    required property QtObject colors
    property string title
    property string description
    property bool on: false
    property bool interactive: true
    property bool unavailable: false
    default property alias details: extra.data
    signal toggled()
    width: parent ? parent.width : 400
    implicitHeight: row.height + 12
    opacity: root.interactive ? 1 : 0.45
    // Before the texts and the details: under them, so the controls among the details take their
    // own input, and first in the Tab order, before those controls.
    CheckBox {
        id: toggle
        // A check box to a screen reader; its mark is the row's own (the model holds the state).
        // Checkable, so the bus calls it a check box; a click leaves the state to the model.
        // Checked as drawn: an unavailable option shows its cross, not its stored state.
        checkable: true
        checked: root.on && !root.unavailable
        nextCheckState: function() { return toggle.checked ? Qt.Checked : Qt.Unchecked }
        indicator: null
        objectName: "checkRowToggle"
        width: parent.width
        height: 40
        enabled: root.interactive
        text: root.title
        hoverEnabled: true
        Accessible.name: root.title
        // Qt 6.4 tells the accessibility bus every Qt Quick control is enabled: a row that cannot
        // be changed now says so in its description.
        Accessible.description: root.interactive ? root.description
                                : root.description.length > 0 ? qsTr("Unavailable. %1").arg(root.description)
                                                               : qsTr("Unavailable")
        onClicked: root.toggled()
        Keys.onReturnPressed: toggle.clicked()
        Keys.onEnterPressed: toggle.clicked()
        Accessible.onPressAction: if (toggle.enabled) toggle.clicked()
        Accessible.onToggleAction: if (toggle.enabled) toggle.clicked()
        background: Item {
            // The ring frames the mark and the title, not the row's empty width.
            Item {
                x: 0
                y: row.y
                width: titleText.implicitWidth + 30
                height: titleText.height
                FocusRing { shown: toggle.visualFocus; cornerRadius: 6 }
            }
        }
        contentItem: null
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
    Row {
        id: row
        y: 6
        spacing: 12
        width: parent.width
        CheckIcon { colors: root.colors; on: root.on; unavailable: root.unavailable }
        Column {
            spacing: 4
            width: row.width - 30
            // The check box above carries both texts to a screen reader.
            MText {
                id: titleText
                Accessible.ignored: true
                text: root.title
                font { family: root.colors.roundedFont; pixelSize: 13; weight: Font.DemiBold }
                color: root.colors.primaryText
            }
            MText {
                Accessible.ignored: true
                visible: root.description.length > 0
                width: parent.width
                text: root.description
                wrapMode: Text.WordWrap
                font { family: root.colors.roundedFont; pixelSize: 11 }
                color: root.colors.secondaryText
            }
            Column { id: extra; spacing: 12; width: parent.width; topPadding: children.length > 0 ? 8 : 0 }
        }
    }
}
