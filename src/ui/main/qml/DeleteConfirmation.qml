import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// Asks before a note is deleted, naming it.
Dialog {
    id: dialog
    objectName: "deleteConfirmation"
    modal: true
    width: 380
    padding: 20
    closePolicy: Popup.CloseOnEscape
    // Cancel takes the focus, so a stray Return keeps the note; Escape closes the question.
    // Answered, the focus goes back to the control that asked (or, deleted with its note, to
    // the window's first control).
    focus: true
    onAboutToShow: keyboardFocus.hold(dialog.contentItem.parent, cancelButton)
    onOpened: keyboardFocus.give(cancelButton)
    // The question names the dialog to a screen reader; the content draws it, not a header.
    title: mainWindow.deleteQuestion
    header: null
    background: Rectangle {
        radius: 14
        color: theme.appBackground
        border.color: theme.borderStroke
    }
    contentItem: ColumnLayout {
        spacing: 14
        MText {
            Layout.fillWidth: true
            text: mainWindow.deleteQuestion
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        MText {
            Layout.fillWidth: true
            text: qsTr("The note is removed from this computer. This cannot be undone.")
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: theme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            MurmoGlassButton {
                id: cancelButton
                objectName: "cancelDelete"
                text: qsTr("Cancel")
                contentItem: MText { text: cancelButton.text; font.pixelSize: 14; font.weight: Font.DemiBold }
                onClicked: mainWindow.cancelDelete()
            }
            MurmoGlassPrimaryButton {
                id: confirmButton
                objectName: "confirmDelete"
                isActive: true
                text: qsTr("Delete")
                contentItem: MText {
                    text: confirmButton.text
                    color: theme.accentRed
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                onClicked: mainWindow.confirmDelete()
            }
        }
    }
    onClosed: {
        keyboardFocus.release(dialog.contentItem.parent, null)
        mainWindow.cancelDelete()
    }
    // A question asked before the window was first shown opens once the window is there.
    Component.onCompleted: Qt.callLater(() => { if (mainWindow.isConfirmingDelete) dialog.open() })

    Connections {
        target: mainWindow
        function onDeleteConfirmationChanged() {
            if (mainWindow.isConfirmingDelete)
                dialog.open()
            else
                dialog.close()
        }
    }
}
