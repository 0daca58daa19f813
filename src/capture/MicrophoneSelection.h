#pragma once

#include "capture/CaptureTypes.h"

#include <QString>

#include <optional>
#include <vector>

namespace murmo {

// What the choice of microphone rests on at one moment: the mode, the user's choice, the
// server's default and device list, and the device automatic mode fell back to.
struct MicrophoneSelection {
    MicrophoneSelectionMode mode = MicrophoneSelectionMode::automatic;
    std::optional<QString> selectedMicrophoneUID;
    std::optional<QString> systemDefaultInputUID;
    std::optional<QString> temporaryAutoFallbackInputUID;
    std::vector<AudioInputDevice> availableInputDevices;
};

// Which microphone to use and which to fall back to: the audio manager's rules, without its
// state or its server, so each rule can be checked on its own.
namespace microphone_selection {

// The device's name when the server lists it.
std::optional<QString> listedName(const MicrophoneSelection& selection, const std::optional<QString>& uid);
bool isListed(const MicrophoneSelection& selection, const std::optional<QString>& uid);

// The device the selection asks for: the manual choice, else automatic mode's fallback while it
// is listed, else the system default.
std::optional<QString> desiredInputUID(const MicrophoneSelection& selection);

// The device a capture start opens. A manual choice the server no longer lists switches the
// selection back to automatic (switchToAutomatic), except while the server is away: then
// nothing is listed and that says nothing about the chosen device.
struct CaptureInput {
    std::optional<QString> uid;
    bool switchToAutomatic = false;
};
CaptureInput resolveCaptureInput(const MicrophoneSelection& selection, bool soundServerAvailable);

// The device to use instead of `excluding`: the listed system default, else the first other
// listed device, else none.
std::optional<QString> fallbackInputUID(const MicrophoneSelection& selection, const std::optional<QString>& excluding);

}  // namespace microphone_selection
}  // namespace murmo
