#pragma once

#include <QString>

#include <optional>

namespace murmo {

// One microphone as the rest of the application sees it. Lists identify a device by `uid`.
struct AudioInputDevice {
    QString uid;   // the sound server's stable source name; selected, stored and compared by it
    QString name;  // what the user reads

    bool operator==(const AudioInputDevice&) const = default;
};

// Follow the system default input, or keep the device the user chose. Stored as "auto" and
// "manual".
enum class MicrophoneSelectionMode { automatic, manual };

namespace microphone_selection_mode {
QString rawValue(MicrophoneSelectionMode mode);
// "auto" or "manual" exactly; anything else is no mode.
std::optional<MicrophoneSelectionMode> fromRawValue(const QString& raw);
}  // namespace microphone_selection_mode

// Why capture asks its owner to stop and start listening again.
enum class CaptureRestartReason {
    selectionChanged,           // the user picked another microphone (or Auto) while capturing
    deviceUnavailableFallback,  // the chosen microphone went away and the selection went back to Auto
    activeDeviceUnavailable,    // the captured device failed; the restart opens the fallback
    sessionInterrupted,         // the stream broke off; the same device is to be tried again
};

const char* toString(CaptureRestartReason reason);

// How the wait for a capture's first audio goes. A source may take seconds to deliver (a Bluetooth
// headset switching profile, a USB microphone waking, a busy sound server): it is waited for,
// and the user is told while it lasts.
enum class FirstAudioWait {
    overdue,           // nothing yet after the start-up time: the user is told Murmo still waits
    arrived,           // the first audio came after the user was told to wait
    nothingDelivered,  // nothing came at all: the owner ends listening (the user has been told why)
};

const char* toString(FirstAudioWait wait);

enum class CaptureStallKind { noFirstBuffer, buffersStopped };

struct CaptureStall {
    CaptureStallKind kind;
    double elapsedSeconds;
};

}  // namespace murmo
