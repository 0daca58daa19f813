import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// The header of the usage and settings pages: the title and the Back button.
RowLayout {
    property string title
    spacing: 16

    MText {
        text: parent.title
        font.pixelSize: 28
        font.bold: true
    }
    Item { Layout.fillWidth: true; Layout.minimumWidth: 24 }
    MurmoGlassButton {
        objectName: "backButton"
        ToolTip.text: qsTr("Back to notes")
        text: qsTr("Notes")
        Accessible.description: qsTr("Back to notes")
        contentItem: HeaderButtonLabel { symbol: "back"; text: qsTr("Notes"); color: theme.primaryText }
        onClicked: mainWindow.showNotesPage()
    }
}
