import QtQuick
import QtQuick.Layouts
import "../../common/qml"

// The detail pane without a note to show.
Item {
    id: empty
    property string symbol
    property string title
    // A sentence under the title, when there is more to say.
    property string detail

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 12
        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: empty.symbol
            color: theme.faded(theme.tertiaryText, 0.72)
            size: 38
        }
        MText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: empty.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: theme.secondaryText
        }
        MText {
            objectName: "emptyStateDetail"
            Layout.fillWidth: true
            visible: empty.detail.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: empty.detail
            font.pixelSize: 12
            color: theme.secondaryText
        }
    }
}
