#include "data/usage/UsageTrackingSource.h"

#include "data/DataTexts.h"

namespace murmo::usage_tracking_source {

QString rawValue(UsageTrackingSource source)
{
    switch (source) {
    case UsageTrackingSource::macOSApp:
        return QStringLiteral("macos_app");
    case UsageTrackingSource::iOSApp:
        return QStringLiteral("ios_app");
    case UsageTrackingSource::iOSKeyboard:
        return QStringLiteral("ios_keyboard");
    case UsageTrackingSource::iOSShortcut:
        return QStringLiteral("ios_shortcut");
    }
    return {};
}

std::optional<UsageTrackingSource> fromRawValue(const QString& raw)
{
    for (UsageTrackingSource source : allCases) {
        if (raw == rawValue(source))
            return source;
    }
    return std::nullopt;
}

QString fallbackDisplayName(UsageTrackingSource source)
{
    switch (source) {
    case UsageTrackingSource::macOSApp:
        return data_texts::usageSourceDesktopApp();
    case UsageTrackingSource::iOSApp:
        return data_texts::usageSourcePhoneApp();
    case UsageTrackingSource::iOSKeyboard:
        return data_texts::usageSourceKeyboard();
    case UsageTrackingSource::iOSShortcut:
        return data_texts::usageSourceShortcut();
    }
    return {};
}

}  // namespace murmo::usage_tracking_source
