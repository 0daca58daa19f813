#pragma once

#include "platform/permissions/PermissionBackend.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace murmo {

class AccessibilityService;
class InputInjector;
class SerialQueue;

// Answers whether the sound server can be reached and has a microphone (a source that is not a
// sink's monitor). Bounded in time; any thread.
class MicrophoneProbe {
public:
    virtual ~MicrophoneProbe() = default;
    virtual bool hasMicrophone() = 0;
};

// A short-lived libpulse connection (PulseAudio, or PipeWire through pipewire-pulse); a server
// that has not answered within `timeout` counts as no microphone.
std::unique_ptr<MicrophoneProbe> createPulseMicrophoneProbe(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

// The capability checks of a Linux desktop.
class LinuxPermissionBackend final : public PermissionBackend {
public:
    LinuxPermissionBackend(AccessibilityService& accessibility, InputInjector& input,
                           std::unique_ptr<MicrophoneProbe> probe = createPulseMicrophoneProbe());
    ~LinuxPermissionBackend() override;

    PlatformAuthorization microphoneStatus() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
    PlatformAuthorization speechRecognitionStatus() override;
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)> done) override;
    bool isAccessibilityTrusted() override;
    bool requestAccessibilityTrust() override;
    PlatformAuthorization screenCaptureStatus() override;
    bool openSettings(const QString& permission) override;

    // The settings program for the desktop named by XDG_CURRENT_DESKTOP (colon-separated) and
    // the permission, as a fixed argv; none when the desktop is not known.
    static std::optional<QStringList> settingsCommand(const QString& currentDesktop, const QString& permission);
    // The session type decides screen capture: "x11" authorized, "wayland" denied.
    static PlatformAuthorization screenCaptureStatusFor(const QString& sessionType, bool hasDisplay);

private:
    AccessibilityService& accessibility_;
    InputInjector& input_;
    std::shared_ptr<MicrophoneProbe> probe_;
    std::unique_ptr<SerialQueue> probeQueue_;
};

}  // namespace murmo
