#pragma once

#include <QCoreApplication>
#include <QString>

// User-facing texts of the notes and usage data that say something about the desktop platform
// or devices, kept together so they can be reviewed in one place.
namespace murmo::data_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Data", text);
}

// Names shown for a usage source whose records carry no name of their own.
inline QString usageSourceDesktopApp() { return tr("Unknown app"); }
inline QString usageSourcePhoneApp() { return tr("Phone"); }
inline QString usageSourceKeyboard() { return tr("Keyboard"); }
inline QString usageSourceShortcut() { return tr("Shortcuts"); }

}  // namespace murmo::data_texts
