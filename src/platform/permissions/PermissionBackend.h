#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace murmo {

// What the desktop says about one privacy capability. "unknown" stands for a status the
// mapping does not know and is handled as not determined.
enum class PlatformAuthorization { notDetermined, restricted, denied, authorized, unknown };

// The capability checks behind the permission states. On Linux nothing asks the user per
// application: each capability is present or not, and "requesting" means checking again or
// switching the capability on where that is possible.
class PermissionBackend {
public:
    virtual ~PermissionBackend() = default;

    // Authorized when the sound server has listed a microphone, denied when it listed none,
    // notDetermined while it has not answered or is away: a slow server refuses nothing.
    // Cheap: never waits for the server.
    virtual PlatformAuthorization microphoneStatus() = 0;
    // `done` runs once the server has answered (it may run at once, on any thread); not at all
    // when it never answers, so no answer ever reads as a refusal.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;

    // What keeps the microphone from Murmo, for the user, and what to do about it (no sound
    // server answers, or it lists no microphone); empty when nothing does, or while a server
    // that answered has not listed its sources yet. Cheap: never waits for the server.
    virtual QString microphoneDetail() { return {}; }

    // Speech is recognised on the device: always authorized.
    virtual PlatformAuthorization speechRecognitionStatus() = 0;
    virtual void requestSpeechRecognition(std::function<void(PlatformAuthorization)> done) = 0;

    // Text can be put into other applications: on X11 the accessibility bus is enabled and input
    // can be synthesized; on Wayland the bus is enabled.
    virtual bool isAccessibilityTrusted() = 0;
    // The routes insertion takes in this session and what is missing, for the user; empty where
    // the usual accessibility texts say all.
    virtual QString accessibilityDetail() { return {}; }
    // Called on the main thread whenever isAccessibilityTrusted() or accessibilityDetail() may
    // say something else without the user acting in Murmo: the desktop answered whether Murmo may
    // send keys. Backends whose answers change only when asked never call it.
    virtual void setAccessibilityChangeHandler(std::function<void()> changed) { (void)changed; }
    // Turns the accessibility bus on where it is off; returns the trust afterwards.
    virtual bool requestAccessibilityTrust() = 0;

    // X11 lets any client read the screen (authorized); a Wayland session refuses it (denied);
    // anything else is notDetermined.
    virtual PlatformAuthorization screenCaptureStatus() = 0;

    // Opens the desktop's settings page for the permission ("microphone", "speech",
    // "accessibility", "screenCapture", anything else: privacy) with a fixed argv, never a
    // shell. Returns false when no settings program for this desktop could be started.
    virtual bool openSettings(const QString& permission) = 0;
};

}  // namespace murmo
