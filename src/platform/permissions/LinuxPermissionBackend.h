#pragma once

#include "core/Scheduler.h"
#include "platform/permissions/PermissionBackend.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace murmo {

namespace audio {
class AudioBackend;
}

class AccessibilityService;
class Clipboard;
class InputInjector;

enum class MicrophonePresence {
    present,  // the server has listed at least one microphone
    absent,   // the server has listed its sources, and none is a microphone
    unknown,  // the server has not listed its sources yet, or is gone
};

// What the sound server last said about microphones (sources that are not an output's
// monitor). Never waits for the server.
class MicrophoneProbe {
public:
    virtual ~MicrophoneProbe() = default;
    virtual MicrophonePresence presence() = 0;
    // Why no microphone can be reached, for the user (see PermissionBackend::microphoneDetail).
    virtual QString problem() { return {}; }
};

// Reads the capture layer's own connection to the sound server: it opens no connection of its
// own, so a check costs nothing however slow the server is.
std::unique_ptr<MicrophoneProbe> createSoundServerMicrophoneProbe(std::shared_ptr<const audio::AudioBackend> soundServer);

// The capability checks of a Linux desktop.
class LinuxPermissionBackend final : public PermissionBackend {
public:
    // How often, and how long, a microphone request looks again while the server has not
    // answered. A server that never answers leaves the question open: it is no refusal.
    static constexpr double microphoneAnswerPollInterval = 0.25;
    static constexpr double microphoneAnswerWait = 30.0;

    // `main` runs the microphone requests' follow-up looks; every call comes on its thread.
    LinuxPermissionBackend(Scheduler& main, AccessibilityService& accessibility, InputInjector& input,
                           std::unique_ptr<MicrophoneProbe> probe, const Clipboard* clipboard = nullptr);
    ~LinuxPermissionBackend() override;

    PlatformAuthorization microphoneStatus() override;
    QString microphoneDetail() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
    PlatformAuthorization speechRecognitionStatus() override;
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)> done) override;
    bool isAccessibilityTrusted() override;
    bool requestAccessibilityTrust() override;
    QString accessibilityDetail() override;
    void setAccessibilityChangeHandler(std::function<void()> changed) override;
    PlatformAuthorization screenCaptureStatus() override;
    bool openSettings(const QString& permission) override;

    // The settings program for the desktop named by XDG_CURRENT_DESKTOP (colon-separated) and
    // the permission, as a fixed argv; none when the desktop is not known.
    static std::optional<QStringList> settingsCommand(const QString& currentDesktop, const QString& permission);
    // The session type decides screen capture: "x11" authorized, "wayland" denied.
    static PlatformAuthorization screenCaptureStatusFor(const QString& sessionType, bool hasDisplay);

private:
    void answerMicrophoneRequests();

    Scheduler& main_;
    AccessibilityService& accessibility_;
    InputInjector& input_;
    std::unique_ptr<MicrophoneProbe> probe_;
    const Clipboard* clipboard_;
    std::vector<std::function<void(bool granted)>> microphoneRequests_;
    DelayedWork microphonePoll_;
    Duration microphoneWaitEnd_{0};
};

}  // namespace murmo
