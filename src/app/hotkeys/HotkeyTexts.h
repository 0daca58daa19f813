#pragma once

#include <QCoreApplication>
#include <QString>

// The hotkeys as the desktop's shortcut settings list them.
namespace murmo::hotkeytexts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Hotkeys", text);
}

inline QString dictationShortcut() { return tr("Dictate (hold to talk, or press to start and stop)"); }
inline QString customShortcut() { return tr("Start or stop dictation"); }
inline QString pasteShortcut() { return tr("Paste the most recent note"); }

}  // namespace murmo::hotkeytexts
