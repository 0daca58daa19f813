#include "capture/CaptureTypes.h"

namespace murmo {

namespace microphone_selection_mode {

QString rawValue(MicrophoneSelectionMode mode)
{
    return mode == MicrophoneSelectionMode::manual ? QStringLiteral("manual") : QStringLiteral("auto");
}

std::optional<MicrophoneSelectionMode> fromRawValue(const QString& raw)
{
    if (raw == QLatin1String("auto"))
        return MicrophoneSelectionMode::automatic;
    if (raw == QLatin1String("manual"))
        return MicrophoneSelectionMode::manual;
    return std::nullopt;
}

}  // namespace microphone_selection_mode

const char* toString(CaptureRestartReason reason)
{
    switch (reason) {
    case CaptureRestartReason::selectionChanged:
        return "selectionChanged";
    case CaptureRestartReason::deviceUnavailableFallback:
        return "deviceUnavailableFallback";
    case CaptureRestartReason::activeDeviceUnavailable:
        return "activeDeviceUnavailable";
    case CaptureRestartReason::sessionInterrupted:
        return "sessionInterrupted";
    }
    return "unknown";
}

const char* toString(FirstAudioWait wait)
{
    switch (wait) {
    case FirstAudioWait::overdue:
        return "overdue";
    case FirstAudioWait::arrived:
        return "arrived";
    case FirstAudioWait::nothingDelivered:
        return "nothingDelivered";
    }
    return "unknown";
}

}  // namespace murmo
