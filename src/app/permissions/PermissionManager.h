#pragma once

#include "core/PermissionState.h"
#include "core/Scheduler.h"
#include "core/Subject.h"
#include "platform/permissions/PermissionBackend.h"

#include <QObject>
#include <QString>

#include <memory>

namespace murmo {

class SettingsStore;
class UserNotifier;

QString permissionStateName(PermissionState state);

// The system's view of the four capabilities Murmo depends on, published as PermissionState.
// Every assignment is published (also when the value does not change); a new subscriber gets
// the current value first. Main thread only.
class PermissionManager : public QObject {
    Q_OBJECT
public:
    static constexpr double accessibilityRecheckDelay = 1.0;

    // `notifier` shows the steps when no settings program can be opened (may be null).
    PermissionManager(Scheduler& mainScheduler, SettingsStore& settings, PermissionBackend& backend,
                      UserNotifier* notifier, bool skipInitialCheck, QObject* parent = nullptr);
    ~PermissionManager() override;

    PermissionState microphoneState() const { return microphoneState_; }
    PermissionState speechRecognitionState() const { return speechRecognitionState_; }
    PermissionState accessibilityState() const { return accessibilityState_; }
    PermissionState screenCaptureState() const { return screenCaptureState_; }
    // What insertion can do in this session (routes in use, what is missing), as of the last
    // accessibility check; empty where the usual texts say all. Changes with the state's signal.
    QString accessibilityDetail() const { return accessibilityDetail_; }
    // What keeps the microphone from Murmo and what to do about it, as of the last microphone
    // check or request; empty when nothing does. Changes with the microphone state's signal.
    QString microphoneDetail() const { return microphoneDetail_; }

    Publisher<PermissionState>& microphoneStatePublisher() { return microphoneSubject_; }
    Publisher<PermissionState>& speechRecognitionStatePublisher() { return speechRecognitionSubject_; }
    Publisher<PermissionState>& accessibilityStatePublisher() { return accessibilitySubject_; }
    Publisher<PermissionState>& screenCaptureStatePublisher() { return screenCaptureSubject_; }

    virtual void checkAllPermissions();
    virtual void checkMicrophonePermission();
    virtual void requestMicrophonePermission();
    virtual void checkSpeechRecognitionPermission();
    virtual void requestSpeechRecognitionPermission();
    virtual void checkAccessibilityPermission();
    virtual void checkScreenCapturePermission();
    virtual void requestAccessibilityPermission();
    // Switches the accessibility bus on where it is off, without opening any settings: for a
    // session that started with it off after the user had already granted it once.
    void turnOnAccessibility();
    // "microphone", "speech", "accessibility", "screenCapture" (exact); anything else: privacy.
    virtual void openSystemSettings(const QString& permission);

    void handleAppDidBecomeActive();

signals:
    void microphoneStateChanged();
    void speechRecognitionStateChanged();
    void accessibilityStateChanged();
    void screenCaptureStateChanged();

private:
    // Whether the named permission ("microphone", "speech", ...) is granted as last checked.
    bool isGranted(const QString& permission) const;
    void setMicrophoneState(PermissionState state);
    void setSpeechRecognitionState(PermissionState state);
    void setAccessibilityState(PermissionState state);
    void setScreenCaptureState(PermissionState state);

    Scheduler& main_;
    SettingsStore& settings_;
    PermissionBackend& backend_;
    UserNotifier* notifier_;
    PermissionState microphoneState_ = PermissionState::notDetermined;
    PermissionState speechRecognitionState_ = PermissionState::notDetermined;
    PermissionState accessibilityState_ = PermissionState::notDetermined;
    QString accessibilityDetail_;
    QString microphoneDetail_;
    PermissionState screenCaptureState_ = PermissionState::notDetermined;
    CurrentValueSubject<PermissionState> microphoneSubject_{PermissionState::notDetermined};
    CurrentValueSubject<PermissionState> speechRecognitionSubject_{PermissionState::notDetermined};
    CurrentValueSubject<PermissionState> accessibilitySubject_{PermissionState::notDetermined};
    CurrentValueSubject<PermissionState> screenCaptureSubject_{PermissionState::notDetermined};
    DelayedWork accessibilityRecheck_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace murmo
