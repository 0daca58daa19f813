#include "app/permissions/PermissionManager.h"

#include "app/permissions/PermissionTexts.h"
#include "core/Diagnostics.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/notifications/UserNotifier.h"

#include <QGuiApplication>

namespace murmo {

namespace {

using diag::Level;

void log(Level level, const QString& message)
{
    diag::systemLog("Permissions", level, message);
}

struct Mapped {
    PermissionState state;
    bool known;
};

Mapped map(PlatformAuthorization status)
{
    switch (status) {
    case PlatformAuthorization::notDetermined:
        return {PermissionState::notDetermined, true};
    case PlatformAuthorization::restricted:
        return {PermissionState::restricted, true};
    case PlatformAuthorization::denied:
        return {PermissionState::denied, true};
    case PlatformAuthorization::authorized:
        return {PermissionState::granted, true};
    case PlatformAuthorization::unknown:
        break;
    }
    return {PermissionState::notDetermined, false};
}

Level levelFor(PermissionState state)
{
    switch (state) {
    case PermissionState::notDetermined:
        return Level::Debug;
    case PermissionState::granted:
        return Level::Info;
    case PermissionState::denied:
    case PermissionState::restricted:
        break;
    }
    return Level::Error;
}

}  // namespace

QString permissionStateName(PermissionState state)
{
    switch (state) {
    case PermissionState::notDetermined:
        return QStringLiteral("notDetermined");
    case PermissionState::granted:
        return QStringLiteral("granted");
    case PermissionState::denied:
        return QStringLiteral("denied");
    case PermissionState::restricted:
        return QStringLiteral("restricted");
    }
    return QStringLiteral("unknown");
}

PermissionManager::PermissionManager(Scheduler& mainScheduler, SettingsStore& settings, PermissionBackend& backend,
                                     UserNotifier* notifier, bool skipInitialCheck, QObject* parent)
    : QObject(parent), main_(mainScheduler), settings_(settings), backend_(backend), notifier_(notifier)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                handleAppDidBecomeActive();
        });
    }
    // The desktop answering whether Murmo may send keys (the RemoteDesktop portal asks the user
    // after Murmo started) changes what the setup and the Permissions pane say at once.
    backend_.setAccessibilityChangeHandler([this, alive = std::weak_ptr<int>(lifetime_)] {
        if (alive.lock())
            checkAccessibilityPermission();
    });
    if (!skipInitialCheck)
        checkAllPermissions();
}

PermissionManager::~PermissionManager() = default;

void PermissionManager::setMicrophoneState(PermissionState state)
{
    microphoneState_ = state;
    const QString detail = state == PermissionState::granted ? QString() : backend_.microphoneDetail();
    if (detail != microphoneDetail_ && !detail.isEmpty())
        log(Level::Error, QStringLiteral("Microphone: ") + detail);
    microphoneDetail_ = detail;
    emit microphoneStateChanged();
    microphoneSubject_.send(state);
}

void PermissionManager::setSpeechRecognitionState(PermissionState state)
{
    speechRecognitionState_ = state;
    emit speechRecognitionStateChanged();
    speechRecognitionSubject_.send(state);
}

void PermissionManager::setAccessibilityState(PermissionState state)
{
    accessibilityState_ = state;
    accessibilityDetail_ = backend_.accessibilityDetail();
    emit accessibilityStateChanged();
    accessibilitySubject_.send(state);
}

void PermissionManager::setScreenCaptureState(PermissionState state)
{
    screenCaptureState_ = state;
    emit screenCaptureStateChanged();
    screenCaptureSubject_.send(state);
}

void PermissionManager::handleAppDidBecomeActive()
{
    checkAllPermissions();
}

void PermissionManager::checkAllPermissions()
{
    log(Level::Debug, QStringLiteral("Checking all permissions"));
    checkMicrophonePermission();
    checkSpeechRecognitionPermission();
    checkAccessibilityPermission();
    if (settings_.boolean(settings_keys::enableVisualContext))
        checkScreenCapturePermission();
    else
        setScreenCaptureState(PermissionState::notDetermined);
}

void PermissionManager::checkMicrophonePermission()
{
    const auto mapped = map(backend_.microphoneStatus());
    setMicrophoneState(mapped.state);
    if (mapped.known)
        log(levelFor(mapped.state), QStringLiteral("Microphone permission: ") + permissionStateName(mapped.state));
    else
        log(Level::Error, QStringLiteral("Microphone permission: unknown status"));
}

void PermissionManager::requestMicrophonePermission()
{
    checkMicrophonePermission();
    const auto status = backend_.microphoneStatus();
    switch (status) {
    case PlatformAuthorization::notDetermined: {
        log(Level::Debug, QStringLiteral("Requesting microphone permission"));
        // The answer may come after this manager is gone: until `alive` says otherwise, nothing
        // of it may be read, not even the scheduler it posts to.
        std::weak_ptr<int> alive = lifetime_;
        backend_.requestMicrophoneAccess([this, alive, main = &main_](bool granted) {
            main->post([this, alive, granted] {
                if (alive.expired())
                    return;
                setMicrophoneState(granted ? PermissionState::granted : PermissionState::denied);
                log(Level::Info, QStringLiteral("Microphone permission result: ") +
                                     (granted ? QStringLiteral("granted") : QStringLiteral("denied")));
            });
        });
        break;
    }
    case PlatformAuthorization::restricted:
        setMicrophoneState(PermissionState::restricted);
        log(Level::Error, QStringLiteral("Microphone permission restricted"));
        break;
    case PlatformAuthorization::denied:
        setMicrophoneState(PermissionState::denied);
        log(Level::Error, QStringLiteral("Microphone permission denied - open Settings to re-enable"));
        openSystemSettings(QStringLiteral("microphone"));
        break;
    case PlatformAuthorization::authorized:
        setMicrophoneState(PermissionState::granted);
        log(Level::Info, QStringLiteral("Microphone permission already granted"));
        break;
    case PlatformAuthorization::unknown:
        setMicrophoneState(PermissionState::notDetermined);
        log(Level::Error, QStringLiteral("Microphone permission request hit unknown status"));
        break;
    }
}

void PermissionManager::checkSpeechRecognitionPermission()
{
    const auto mapped = map(backend_.speechRecognitionStatus());
    setSpeechRecognitionState(mapped.state);
    if (mapped.known)
        log(levelFor(mapped.state), QStringLiteral("Speech recognition: ") + permissionStateName(mapped.state));
    else
        log(Level::Error, QStringLiteral("Speech recognition: unknown status"));
}

void PermissionManager::requestSpeechRecognitionPermission()
{
    checkSpeechRecognitionPermission();
    switch (backend_.speechRecognitionStatus()) {
    case PlatformAuthorization::notDetermined: {
        log(Level::Debug, QStringLiteral("Requesting speech recognition permission"));
        std::weak_ptr<int> alive = lifetime_;
        backend_.requestSpeechRecognition([this, alive, main = &main_](PlatformAuthorization status) {
            main->post([this, alive, status] {
                if (alive.expired())
                    return;
                const auto mapped = map(status);
                setSpeechRecognitionState(mapped.state);
                log(mapped.known ? levelFor(mapped.state) : Level::Error,
                    QStringLiteral("Speech recognition permission result: ") +
                        (mapped.known ? permissionStateName(mapped.state) : QStringLiteral("unknown")));
            });
        });
        break;
    }
    case PlatformAuthorization::denied:
        setSpeechRecognitionState(PermissionState::denied);
        log(Level::Error, QStringLiteral("Speech recognition permission denied - open Settings to re-enable"));
        openSystemSettings(QStringLiteral("speech"));
        break;
    case PlatformAuthorization::restricted:
        setSpeechRecognitionState(PermissionState::restricted);
        log(Level::Error, QStringLiteral("Speech recognition permission restricted"));
        break;
    case PlatformAuthorization::authorized:
        setSpeechRecognitionState(PermissionState::granted);
        log(Level::Info, QStringLiteral("Speech recognition permission already granted"));
        break;
    case PlatformAuthorization::unknown:
        setSpeechRecognitionState(PermissionState::notDetermined);
        log(Level::Error, QStringLiteral("Speech recognition permission request hit unknown status"));
        break;
    }
}

void PermissionManager::checkAccessibilityPermission()
{
    const bool trusted = backend_.isAccessibilityTrusted();
    setAccessibilityState(trusted ? PermissionState::granted : PermissionState::denied);
    log(trusted ? Level::Info : Level::Error,
        QStringLiteral("Accessibility trusted: ") + (trusted ? QStringLiteral("true") : QStringLiteral("false")));
}

void PermissionManager::requestAccessibilityPermission()
{
    log(Level::Debug, QStringLiteral("Requesting accessibility permission (will turn the accessibility bus on if needed)"));
    if (backend_.isAccessibilityTrusted()) {
        setAccessibilityState(PermissionState::granted);
        log(Level::Info, QStringLiteral("Accessibility already trusted"));
        return;
    }
    const bool result = backend_.requestAccessibilityTrust();
    log(Level::Debug, QStringLiteral("Accessibility enable result: ") + (result ? QStringLiteral("true") : QStringLiteral("false")));
    setAccessibilityState(result ? PermissionState::granted : PermissionState::denied);
    openSystemSettings(QStringLiteral("accessibility"));
    accessibilityRecheck_ = main_.postAfter(seconds(accessibilityRecheckDelay), [this] {
        const bool trusted = backend_.isAccessibilityTrusted();
        setAccessibilityState(trusted ? PermissionState::granted : PermissionState::denied);
        log(trusted ? Level::Info : Level::Error, QStringLiteral("Accessibility trusted (recheck): ") +
                                                      (trusted ? QStringLiteral("true") : QStringLiteral("false")));
    });
}

void PermissionManager::turnOnAccessibility()
{
    if (backend_.isAccessibilityTrusted()) {
        setAccessibilityState(PermissionState::granted);
        return;
    }
    const bool trusted = backend_.requestAccessibilityTrust();
    setAccessibilityState(trusted ? PermissionState::granted : PermissionState::denied);
    const QString answer = trusted ? QStringLiteral("true") : QStringLiteral("false");
    log(trusted ? Level::Info : Level::Error, QStringLiteral("Accessibility bus switched on: ") + answer);
}

void PermissionManager::checkScreenCapturePermission()
{
    // A session that refuses screen capture outright (Wayland) reads as denied: no request
    // could ever change it.
    const auto status = backend_.screenCaptureStatus();
    PermissionState state = PermissionState::granted;
    if (status == PlatformAuthorization::denied)
        state = PermissionState::denied;
    else if (status != PlatformAuthorization::authorized)
        state = settings_.boolean(settings_keys::didAttemptScreenCapturePermissionRequest) ? PermissionState::denied
                                                                                  : PermissionState::notDetermined;
    setScreenCaptureState(state);
    log(levelFor(state), QStringLiteral("Screen capture permission: ") + permissionStateName(state));
    if (settings_.boolean(settings_keys::enableVisualContext) && state != PermissionState::granted) {
        settings_.setBool(settings_keys::enableVisualContext, false);
        log(Level::Info, QStringLiteral("Visual context preference reset to off until screen capture permission is granted"));
    }
}

void PermissionManager::openSystemSettings(const QString& permission)
{
    const bool opened = backend_.openSettings(permission);
    log(Level::Debug, QStringLiteral("Attempted to open settings (%1): %2")
                          .arg(permission, opened ? QStringLiteral("success") : QStringLiteral("failure")));
    // The steps are for a permission that is still missing: after a request that already
    // granted it (the accessibility bus switched on by Murmo itself), they would only mislead.
    if (!opened && notifier_ && !isGranted(permission))
        notifier_->show(permission_texts::settingsNoticeTitle(), permission_texts::settingsSteps(permission));
}

bool PermissionManager::isGranted(const QString& permission) const
{
    if (permission == QLatin1String("microphone"))
        return microphoneState_ == PermissionState::granted;
    if (permission == QLatin1String("speech"))
        return speechRecognitionState_ == PermissionState::granted;
    if (permission == QLatin1String("accessibility"))
        return accessibilityState_ == PermissionState::granted;
    if (permission == QLatin1String("screenCapture"))
        return screenCaptureState_ == PermissionState::granted;
    return false;
}

}  // namespace murmo
