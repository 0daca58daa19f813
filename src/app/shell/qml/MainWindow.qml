import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The main window's content until the notes workspace arrives: where dictation stands and how
// to start one. It only draws `mainWindow` (a MainWindowModel).
Item {
    id: root

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 560)
        spacing: 16

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Murmo")
            font.pixelSize: 34
            font.weight: Font.DemiBold
            color: "#1f1f1f"
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#4a4a4a"
            font.pixelSize: 15
            text: mainWindow.listening
                  ? qsTr("Listening… release the dictation key when you are done.")
                  : qsTr("Hold the dictation key (Fn, or Right Ctrl), speak, and let go: the text goes into the app in front and into a note.")
        }
        Label {
            Layout.fillWidth: true
            visible: mainWindow.livePreview.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 17
            color: "#1f1f1f"
            text: mainWindow.livePreview
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: mainWindow.listening ? qsTr("Stop Listening") : qsTr("Start Listening")
            onClicked: mainWindow.toggleListening()
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            color: "#6a6a6a"
            text: mainWindow.noteCount === 0
                  ? qsTr("No saved notes yet")
                  : qsTr("%n note(s) saved. Most recent: %1", "", mainWindow.noteCount).arg(mainWindow.mostRecentNoteTitle)
        }
    }
}
