import QtQuick
import "qrc:/murmo/ui/common/qml"

// A question the pane asks before something that cannot be undone. It takes the keyboard focus
// while shown and keeps it (Cancel first, so a stray Return keeps the data; Escape cancels; a
// menu closing behind it does not take it), gives it back to the control that asked once
// answered, and is a dialog named by its question on the accessibility bus.
Rectangle {
    id: root
    required property QtObject colors
    property string title
    property string message
    property string confirmText: qsTr("OK")
    signal confirmed()
    signal cancelled()
    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, 0.18)
    z: 100
    MouseArea { anchors.fill: parent }
    Keys.onEscapePressed: root.cancelled()
    onVisibleChanged: visible ? keyboardFocus.hold(root, cancel) : keyboardFocus.release(root, null)
    // Asked before the pane was made: the focus comes once the pane is in its window.
    Component.onCompleted: if (visible) Qt.callLater(() => { if (root.visible) keyboardFocus.hold(root, cancel) })
    Accessible.role: Accessible.Dialog
    Accessible.name: root.title
    Accessible.description: root.message
    Rectangle {
        anchors.centerIn: parent
        width: 380
        height: box.height + 40
        radius: 12
        color: root.colors.surfaceBackground
        border.color: root.colors.borderStroke
        Column {
            id: box
            x: 20; y: 20
            width: parent.width - 40
            spacing: 12
            MText { text: root.title; font.family: root.colors.roundedFont; font.pixelSize: 15; font.bold: true; color: root.colors.primaryText }
            MText { width: parent.width; text: root.message; wrapMode: Text.WordWrap; font.family: root.colors.roundedFont; font.pixelSize: 12; color: root.colors.secondaryText }
            Row {
                anchors.right: parent.right
                spacing: 8
                // Tab stays on the two buttons: the pane behind the question waits for its answer.
                SmallButton {
                    id: cancel
                    colors: root.colors; text: qsTr("Cancel"); onClicked: root.cancelled()
                    KeyNavigation.tab: confirm; KeyNavigation.backtab: confirm
                }
                SmallButton {
                    id: confirm
                    colors: root.colors; text: root.confirmText; onClicked: root.confirmed()
                    KeyNavigation.tab: cancel; KeyNavigation.backtab: cancel
                }
            }
        }
    }
}
