#include "capture/MicrophoneSelection.h"

namespace murmo::microphone_selection {

std::optional<QString> listedName(const MicrophoneSelection& selection, const std::optional<QString>& uid)
{
    if (!uid)
        return std::nullopt;
    for (const auto& device : selection.availableInputDevices) {
        if (device.uid == *uid)
            return device.name;
    }
    return std::nullopt;
}

bool isListed(const MicrophoneSelection& selection, const std::optional<QString>& uid)
{
    return listedName(selection, uid).has_value();
}

std::optional<QString> desiredInputUID(const MicrophoneSelection& selection)
{
    if (selection.mode == MicrophoneSelectionMode::manual && selection.selectedMicrophoneUID)
        return selection.selectedMicrophoneUID;
    if (selection.mode == MicrophoneSelectionMode::automatic && isListed(selection, selection.temporaryAutoFallbackInputUID))
        return selection.temporaryAutoFallbackInputUID;
    return selection.systemDefaultInputUID;
}

CaptureInput resolveCaptureInput(const MicrophoneSelection& selection, bool soundServerAvailable)
{
    if (selection.mode == MicrophoneSelectionMode::manual) {
        if (isListed(selection, selection.selectedMicrophoneUID))
            return {selection.selectedMicrophoneUID, false};
        if (!soundServerAvailable)
            return {std::nullopt, false};
        return {selection.systemDefaultInputUID, true};
    }
    if (isListed(selection, selection.temporaryAutoFallbackInputUID))
        return {selection.temporaryAutoFallbackInputUID, false};
    return {selection.systemDefaultInputUID, false};
}

std::optional<QString> fallbackInputUID(const MicrophoneSelection& selection, const std::optional<QString>& excluding)
{
    const auto& systemDefault = selection.systemDefaultInputUID;
    if (systemDefault && systemDefault != excluding && isListed(selection, systemDefault))
        return systemDefault;
    for (const auto& device : selection.availableInputDevices) {
        if (!excluding || device.uid != *excluding)
            return device.uid;
    }
    return std::nullopt;
}

}  // namespace murmo::microphone_selection
