import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The first-run window's content until the guided setup arrives: a welcome and one way on.
Item {
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 560)
        spacing: 18

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Welcome to Murmo")
            font.pixelSize: 34
            font.weight: Font.DemiBold
            color: "#1f1f1f"
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            color: "#4a4a4a"
            text: qsTr("Murmo turns your speech into text on this computer. Hold the dictation key (Fn, or Right Ctrl), speak, and let go: the text goes into the app in front and is saved as a note. Nothing you say leaves this computer.")
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Get Started")
            onClicked: setup.finish()
        }
    }
}
