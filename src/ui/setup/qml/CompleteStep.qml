import QtQuick
import "../../common/qml"

// The last page: the trial dictation of the sample sentence, then Skip or Continue. It draws
// `page` (a CompleteStepModel) and its session.
Item {
    id: root
    property var page
    readonly property var session: page ? page.session : null

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -24
        spacing: 28

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            SetupTitle {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 32
                text: root.page.title
            }
            Row {
                visible: root.page.showsKeyHint
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6
                HintText { text: root.page.hintBefore }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(22, keyName.implicitWidth + 12)
                    height: 22
                    radius: 11
                    color: theme.faded(theme.accentRed, 0.08)
                    border.color: theme.faded(theme.accentRed, 0.28)
                    border.width: 1
                    MText {
                        id: keyName
                        anchors.centerIn: parent
                        text: root.page.keyName
                        font.family: theme.roundedFont
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: theme.accentRed
                    }
                }
                HintText { text: root.page.hintAfter }
            }
            HintText {
                visible: !root.page.showsKeyHint && text.length > 0
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, 460)
                text: root.page.subtitle
            }
        }

        // The trial area.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 500
            height: 260
            radius: 12
            color: theme.surfaceBackground
            border.color: theme.borderStroke
            border.width: 1

            Rectangle {
                id: area
                x: 20
                y: 20
                width: 460
                height: 220
                radius: 12
                color: theme.appBackground
                border.color: theme.borderStroke
                border.width: 1

                MText {
                    x: 18
                    y: 18
                    width: parent.width - 36
                    height: parent.height - 18 - 92
                    visible: root.page.showsTranscript
                    objectName: "trialTranscript"
                    text: root.session.displayedTranscript
                    // A word longer than the card breaks where it must instead of running past it.
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    lineHeight: 1.25
                    font.family: theme.roundedFont
                    font.pixelSize: 16
                    color: theme.primaryText
                }
                MText {
                    x: 18
                    y: 18
                    width: parent.width - 36
                    visible: !root.page.showsTranscript
                    text: root.page.prompt
                    wrapMode: Text.WordWrap
                    lineHeight: 1.2
                    font.family: theme.roundedFont
                    font.pixelSize: 16
                    color: theme.tertiaryText
                }
                Waveform {
                    visible: root.page.showsWaveform
                    anchors.centerIn: parent
                    heights: root.page.waveformHeights
                }
                MText {
                    visible: root.page.showsPreparing
                    anchors.centerIn: parent
                    text: root.page.preparingText
                    font.family: theme.roundedFont
                    font.pixelSize: 14
                    color: theme.secondaryText
                }
                MurmoGlassPrimaryButton {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 18
                    isActive: root.page.recordActive
                    enabled: root.page.recordEnabled
                    Accessible.name: root.page.recordTitle
                    onClicked: root.page.toggleRecording()
                    contentItem: Row {
                        spacing: 8
                        Item {
                            width: 16
                            height: 18
                            anchors.verticalCenter: parent.verticalCenter
                            Symbol {
                                anchors.centerIn: parent
                                name: root.page.recordActive ? "stop" : "record"
                                size: 15
                                color: theme.accentRed
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.page.recordTitle
                            font.family: theme.roundedFont
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: theme.accentRed
                        }
                    }
                }
            }
        }

        MText {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 568
            visible: root.page.showsError
            text: root.session.errorMessage
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.family: theme.roundedFont
            font.pixelSize: 14
            font.weight: Font.Medium
            color: theme.accentRed
        }
    }

    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 12
        SetupSecondaryButton {
            text: qsTr("Skip")
            enabled: root.page.skipEnabled
            onClicked: root.page.skip()
        }
        SetupPrimaryButton {
            text: qsTr("Continue")
            active: root.page.continueEnabled
            enabled: root.page.continueEnabled
            onClicked: root.page.finish()
        }
    }

    component HintText: MText {
        font.family: theme.roundedFont
        font.pixelSize: 15
        color: theme.secondaryText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
}
