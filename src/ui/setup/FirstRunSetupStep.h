#pragma once

#include <QString>

#include <array>
#include <optional>

namespace murmo {

// The seven pages of the first-run setup, in flow order; the index is the step's position.
enum class FirstRunSetupStep { welcome, microphone, speechRecognition, accessibility, engineSelection, modelDownload, complete };

namespace setup_step {

inline constexpr std::array<FirstRunSetupStep, 7> steps{
    FirstRunSetupStep::welcome,         FirstRunSetupStep::microphone,    FirstRunSetupStep::speechRecognition,
    FirstRunSetupStep::accessibility,   FirstRunSetupStep::engineSelection, FirstRunSetupStep::modelDownload,
    FirstRunSetupStep::complete};
inline constexpr int lastIndex = static_cast<int>(steps.size()) - 1;

// "Welcome", "Microphone", "Speech recognition", "Accessibility", "Model selection",
// "Model download", "Complete" (never shown; a stable name for each step).
QString rawValue(FirstRunSetupStep step);
std::optional<FirstRunSetupStep> fromRawValue(const QString& raw);
int index(FirstRunSetupStep step);

}  // namespace setup_step
}  // namespace murmo
