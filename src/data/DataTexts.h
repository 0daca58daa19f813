#pragma once

#include <QString>

// User-facing texts of the notes and usage data that say something about the desktop platform
// or devices, kept together so they can be reviewed in one place.
namespace murmo::data_texts {

// Names shown for a usage source whose records carry no name of their own.
inline QString usageSourceDesktopApp() { return QStringLiteral("Unknown app"); }
inline QString usageSourcePhoneApp() { return QStringLiteral("Phone"); }
inline QString usageSourceKeyboard() { return QStringLiteral("Keyboard"); }
inline QString usageSourceShortcut() { return QStringLiteral("Shortcuts"); }

}  // namespace murmo::data_texts
