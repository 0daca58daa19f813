import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../../common/qml"

// A titled dashboard section with an optional info popover (shown on hover or on click).
Rectangle {
    id: panel
    property string title
    property string infoText
    property bool hoverInfo: false
    default property alias content: body.data

    radius: 10
    color: theme.faded(theme.selectionFill, 0.42)
    border.color: theme.borderStroke
    border.width: 1

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            MText {
                text: panel.title
                font.pixelSize: 15
                font.bold: true
            }
            AbstractButton {
                id: infoButton
                visible: panel.infoText.length > 0
                implicitWidth: 16
                implicitHeight: 16
                hoverEnabled: true
                contentItem: Symbol { name: "info"; color: theme.tertiaryText; size: 14 }
                Accessible.name: qsTr("%1 information").arg(panel.title)
                onClicked: popover.visible ? popover.close() : popover.open()
                onHoveredChanged: {
                    if (!panel.hoverInfo)
                        return
                    if (hovered)
                        popover.open()
                    else
                        popover.close()
                }
                InfoPopover {
                    id: popover
                    y: parent.height + 4
                    text: panel.infoText
                    textWidth: 260
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        }
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
