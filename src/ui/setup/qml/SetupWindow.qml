import QtQuick

// The first-run setup window: the page of the active step, and below it the footer with Back,
// the primary button and the step dots. It draws `setup` (a FirstRunSetupModel).
Rectangle {
    id: root
    color: theme.appBackground
    implicitWidth: 960
    implicitHeight: 700

    // Every step starts with the focus on a control a screen reader names: the primary button
    // when it can be pressed, else the step's first control. The focus moves as the step changes
    // (once the change's bindings have settled), not once the new page has faded in: until then
    // Back had it, and a second Space went back a step. A primary button that turns unavailable
    // under the focus hands it on the same way.
    function placeFocus() {
        if (!keyboardFocus.give(primaryButton))
            keyboardFocus.giveFirst(stepArea.children[setup.activeStep])
    }
    Component.onCompleted: Qt.callLater(placeFocus)
    Connections {
        target: setup
        function onStepChanged() { Qt.callLater(root.placeFocus) }
    }

    // The window is named after the page shown: a screen reader hears the step change.
    Binding { target: root.Window.window; property: "title"; value: setup.windowTitle; when: root.Window.window !== null }

    // The step area: every page is drawn, the active one faded in over 0.3 s.
    Item {
        id: stepArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.visible ? footer.top : parent.bottom
        anchors.margins: 40

        Page {
            step: 0
            WelcomeStep { anchors.centerIn: parent }
        }
        Page {
            step: 1
            PermissionStep { anchors.centerIn: parent; page: setup.microphone }
        }
        Page {
            step: 2
            PermissionStep { anchors.centerIn: parent; page: setup.speechRecognition }
        }
        Page {
            step: 3
            PermissionStep { anchors.centerIn: parent; page: setup.accessibility }
        }
        Page {
            step: 4
            EngineSelectionStep { anchors.centerIn: parent }
        }
        Page {
            step: 5
            ModelDownloadStep { anchors.centerIn: parent }
        }
        Page {
            step: 6
            Loader {
                anchors.fill: parent
                active: setup.complete !== null
                sourceComponent: CompleteStep { page: setup.complete }
            }
        }
    }

    Item {
        id: footer
        visible: setup.showsFooter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        anchors.bottomMargin: 40
        height: 38

        SetupSecondaryButton {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: setup.showsBack
            text: setup.backTitle
            onClicked: setup.goBack()
        }
        Row {
            anchors.centerIn: parent
            spacing: 6
            Repeater {
                model: setup.stepCount
                Rectangle {
                    required property int index
                    width: 6
                    height: 6
                    radius: 3
                    color: index <= setup.currentStep ? theme.tertiaryText : theme.borderStroke
                    Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                }
            }
        }
        SetupPrimaryButton {
            id: primaryButton
            objectName: "primaryButton"
            onEnabledChanged: if (!enabled && keyboardFocus.stranded(root)) Qt.callLater(root.placeFocus)
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: setup.primaryButtonTitle
            active: setup.primaryButtonEnabled
            enabled: setup.primaryButtonEnabled
            onClicked: setup.handlePrimaryAction()
        }
    }

    // The page of the active step is there from the moment the step changes: it fades in from
    // just above nothing, so its controls count as shown and take the focus and the keys at once.
    // The page left answers nothing while it fades out.
    component Page: Item {
        property int step
        anchors.fill: parent
        readonly property bool current: setup.activeStep === step
        property real fade: current ? 1 : 0
        Behavior on fade { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        opacity: current ? Math.max(fade, 0.01) : fade
        visible: opacity > 0
        enabled: current
    }
}
