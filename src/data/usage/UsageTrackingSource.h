#pragma once

#include <QString>

#include <array>
#include <optional>

namespace murmo {

// Where a dictation came from, stored by its raw value. The desktop application records under
// "macos_app" (the stored name is kept as it is on every desktop); the other three can only
// arrive in records written elsewhere.
enum class UsageTrackingSource { macOSApp, iOSApp, iOSKeyboard, iOSShortcut };

namespace usage_tracking_source {

inline constexpr std::array<UsageTrackingSource, 4> allCases = {
    UsageTrackingSource::macOSApp, UsageTrackingSource::iOSApp, UsageTrackingSource::iOSKeyboard,
    UsageTrackingSource::iOSShortcut};

QString rawValue(UsageTrackingSource source);
// Only an exact, case-sensitive match of a whole raw value; "macos_app:org.gnome.gedit" is none.
std::optional<UsageTrackingSource> fromRawValue(const QString& raw);
// The name shown when a record holds no name of its own for the source.
QString fallbackDisplayName(UsageTrackingSource source);

}  // namespace usage_tracking_source

}  // namespace murmo
