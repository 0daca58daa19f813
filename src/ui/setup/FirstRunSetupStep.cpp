#include "ui/setup/FirstRunSetupStep.h"

namespace murmo::setup_step {

QString rawValue(FirstRunSetupStep step)
{
    switch (step) {
    case FirstRunSetupStep::welcome:
        return QStringLiteral("Welcome");
    case FirstRunSetupStep::microphone:
        return QStringLiteral("Microphone");
    case FirstRunSetupStep::speechRecognition:
        return QStringLiteral("Speech recognition");
    case FirstRunSetupStep::accessibility:
        return QStringLiteral("Accessibility");
    case FirstRunSetupStep::engineSelection:
        return QStringLiteral("Model selection");
    case FirstRunSetupStep::modelDownload:
        return QStringLiteral("Model download");
    case FirstRunSetupStep::complete:
        return QStringLiteral("Complete");
    }
    return {};
}

std::optional<FirstRunSetupStep> fromRawValue(const QString& raw)
{
    for (FirstRunSetupStep step : steps)
        if (rawValue(step) == raw)
            return step;
    return std::nullopt;
}

int index(FirstRunSetupStep step)
{
    return static_cast<int>(step);
}

}  // namespace murmo::setup_step
