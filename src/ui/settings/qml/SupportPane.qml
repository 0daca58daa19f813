import QtQuick
import QtQuick.Controls.Basic
import Murmo.Controls
import "qrc:/murmo/ui/common/qml"

Item {
    id: root
    required property QtObject pane
    required property QtObject colors

    PaneScroll {
        id: scroll
        objectName: "supportScroll"
        showsScrollIndicator: true
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: version.top }
        SectionContainer {
            colors: root.colors; title: qsTr("Common questions"); width: parent.width; contentSpacing: 10
            Repeater {
                // By count, so a change of the rows updates the delegates instead of making them anew
                // (which would drop the keyboard focus from the row just used).
                model: root.pane.rows.length
                delegate: Rectangle {
                    id: faq
                    required property int index
                    readonly property var modelData: root.pane.rows[index]
                    width: parent.width
                    height: body.height + 20
                    radius: 8
                    color: root.colors.selectionFill
                    border.color: root.colors.borderStroke
                    // The question opens and closes its answer: a click, or Space or Return once
                    // Tab has reached it. A screen reader hears which it is.
                    AbstractButton {
                        id: toggleAnswer
                        anchors.fill: parent
                        text: faq.modelData.question
                        Disclosure.expanded: faq.modelData.expanded
                        Accessible.description: faq.modelData.expanded ? faq.modelData.answer : ""
                        Keys.onReturnPressed: toggleAnswer.clicked()
                        Keys.onEnterPressed: toggleAnswer.clicked()
                        Accessible.onPressAction: if (toggleAnswer.enabled) toggleAnswer.clicked()
                        onClicked: root.pane.toggleFAQ(faq.modelData.question)
                        background: FocusRing { shown: toggleAnswer.visualFocus }
                        contentItem: null
                    }
                    Column {
                        id: body
                        x: 12; y: 10
                        width: parent.width - 24
                        spacing: 8
                        Row {
                            spacing: 8
                            MText { width: 12; text: faq.modelData.expanded ? "\u2304" : "\u203A"; font.pixelSize: 10; font.weight: Font.DemiBold; color: root.colors.secondaryText }
                            MText { width: body.width - 20; wrapMode: Text.WordWrap; text: faq.modelData.question
                                   font.pixelSize: 13; font.weight: Font.DemiBold; color: root.colors.primaryText }
                        }
                        MText {
                            visible: faq.modelData.expanded
                            width: parent.width
                            wrapMode: Text.WordWrap
                            textFormat: faq.modelData.linkText.length > 0 ? Text.StyledText : Text.PlainText
                            text: faq.modelData.linkText.length > 0
                                  ? faq.modelData.linkPrefix.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                                    + "<a href=\"mail\" style=\"color:#26251f\">" + faq.modelData.linkText + "</a>" + faq.modelData.linkSuffix
                                  : faq.modelData.answer
                            linkColor: root.colors.primaryText
                            onLinkActivated: root.pane.openSupportMail()
                            // Read as written, not as the markup that draws its link.
                            Accessible.name: faq.modelData.answer
                            font.pixelSize: 11
                            color: root.colors.secondaryText
                        }
                        MText {
                            visible: faq.modelData.expanded && faq.modelData.linkText.length > 0
                                     && root.pane.mailProblem.length > 0
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: root.pane.mailProblem
                            font.pixelSize: 11
                            color: root.colors.accentRed
                        }
                    }
                }
            }
        }
    }
    MText {
        id: version
        anchors { bottom: parent.bottom; bottomMargin: 24; horizontalCenter: parent.horizontalCenter }
        topPadding: 12
        text: root.pane.versionLine
        font { pixelSize: 11; weight: Font.Medium }
        color: root.colors.secondaryText
    }
}
