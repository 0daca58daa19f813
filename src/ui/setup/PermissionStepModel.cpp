#include "ui/setup/PermissionStepModel.h"

#include "app/permissions/PermissionManager.h"
#include "ui/setup/SetupTexts.h"

namespace murmo {

PermissionStepModel::PermissionStepModel(Kind kind, PermissionManager& permissions, Scheduler& main,
                                         SetupEnvironment environment, QObject* parent)
    : QObject(parent), kind_(kind), permissions_(permissions), main_(main), environment_(std::move(environment))
{
    const auto signal = kind_ == Kind::microphone          ? &PermissionManager::microphoneStateChanged
        : kind_ == Kind::speechRecognition ? &PermissionManager::speechRecognitionStateChanged
                                           : &PermissionManager::accessibilityStateChanged;
    connect(&permissions_, signal, this, &PermissionStepModel::changed);
}

PermissionStepModel::~PermissionStepModel() = default;

PermissionState PermissionStepModel::state() const
{
    switch (kind_) {
    case Kind::microphone:
        return permissions_.microphoneState();
    case Kind::speechRecognition:
        return permissions_.speechRecognitionState();
    case Kind::accessibility:
        return permissions_.accessibilityState();
    }
    return PermissionState::notDetermined;
}

QString PermissionStepModel::title() const
{
    switch (kind_) {
    case Kind::microphone:
        return setuptexts::microphoneTitle();
    case Kind::speechRecognition:
        return setuptexts::speechTitle();
    case Kind::accessibility:
        return setuptexts::accessibilityTitle();
    }
    return {};
}

QString PermissionStepModel::description() const
{
    switch (kind_) {
    case Kind::microphone:
        return setuptexts::microphoneDescription();
    case Kind::speechRecognition:
        return setuptexts::speechDescription();
    case Kind::accessibility:
        return setuptexts::accessibilityDescription();
    }
    return {};
}

QString PermissionStepModel::buttonTitle() const
{
    if (isGranted())
        return setuptexts::permissionGranted();
    switch (kind_) {
    case Kind::microphone:
        return setuptexts::microphoneButton();
    case Kind::speechRecognition:
        return setuptexts::speechButton();
    case Kind::accessibility:
        return setuptexts::accessibilityButton();
    }
    return {};
}

bool PermissionStepModel::showsInstructions() const
{
    return kind_ == Kind::accessibility && !isGranted();
}

QStringList PermissionStepModel::instructions() const
{
    return kind_ == Kind::accessibility ? environment_.accessibilitySteps() : QStringList();
}

QString PermissionStepModel::note() const
{
    // What insertion can do in this session (on Wayland: the routes in use and what is missing),
    // and what keeps the microphone away (no sound server: what to start).
    switch (kind_) {
    case Kind::accessibility:
        return permissions_.accessibilityDetail();
    case Kind::microphone:
        return permissions_.microphoneDetail();
    case Kind::speechRecognition:
        break;
    }
    return {};
}

void PermissionStepModel::request()
{
    if (isGranted())
        return;
    switch (kind_) {
    case Kind::microphone:
        permissions_.requestMicrophonePermission();
        break;
    case Kind::speechRecognition:
        permissions_.requestSpeechRecognitionPermission();
        break;
    case Kind::accessibility:
        permissions_.requestAccessibilityPermission();
        // A press restarts the one-second period.
        startCheckTimer();
        break;
    }
}

void PermissionStepModel::appear()
{
    if (kind_ == Kind::accessibility)
        startCheckTimer();
}

void PermissionStepModel::disappear()
{
    stopCheckTimer();
}

void PermissionStepModel::startCheckTimer()
{
    checkTimer_.cancel();
    // Access is usually switched on in another program: the page follows within a second,
    // whether or not Murmo is in front. It keeps checking while shown, also once granted.
    checkTimer_ = main_.startTimer(seconds(accessibilityCheckInterval), [this] { permissions_.checkAccessibilityPermission(); });
}

void PermissionStepModel::stopCheckTimer()
{
    checkTimer_.cancel();
}

}  // namespace murmo
