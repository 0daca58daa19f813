#pragma once

#include <QString>

#include <array>
#include <optional>

namespace murmo {

// The panes of the main window an intent can open.
enum class MurmoDestination { notes, usage, settings, transcriptionSettings };

inline constexpr std::array<MurmoDestination, 4> allMurmoDestinations{
    MurmoDestination::notes, MurmoDestination::usage, MurmoDestination::settings,
    MurmoDestination::transcriptionSettings};

QString rawValue(MurmoDestination destination);
// Exactly one of the four raw values (letter case counts); anything else gives none.
std::optional<MurmoDestination> destinationFromRawValue(const QString& raw);
QString displayTitle(MurmoDestination destination);

}  // namespace murmo
