#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence the key monitors can show the user, in one place for review.
namespace murmo::keytexts {

inline QString waylandNeedsInputGroup()
{
    return QCoreApplication::translate("KeyMonitor",
                                       "On Wayland Murmo needs your desktop's global shortcuts portal (where it binds "
                                       "shortcuts) or read access to the keyboard devices: add yourself to "
                                       "the input group and log in again. Meanwhile, bind \"murmoctl toggle\" to a key "
                                       "in your desktop's keyboard settings.");
}

inline QString shortcutsDeclined()
{
    return QCoreApplication::translate("KeyMonitor",
                                       "Murmo's keyboard shortcuts were not allowed, so the dictation key does nothing. "
                                       "Restart Murmo to be asked again, or bind \"murmoctl toggle\" to a key in your "
                                       "desktop's keyboard settings.");
}

// The desktop answered, but bound none of the shortcuts Murmo asked for.
inline QString shortcutsNotBound()
{
    return QCoreApplication::translate("KeyMonitor",
                                       "Your desktop did not bind Murmo's keyboard shortcuts, so the dictation key does "
                                       "nothing. Bind \"murmoctl toggle\" to a key in your desktop's keyboard settings.");
}

inline QString shortcutsFailed(const QString& detail)
{
    return QCoreApplication::translate("KeyMonitor", "Your desktop could not give Murmo its keyboard shortcuts (%1).")
        .arg(detail.isEmpty() ? QCoreApplication::translate("KeyMonitor", "no reason given") : detail);
}

inline QString shortcutsClosed()
{
    return QCoreApplication::translate("KeyMonitor",
                                       "Your desktop took Murmo's keyboard shortcuts away; restart Murmo to have them "
                                       "again.");
}

inline QString noKeyboardAccess()
{
    return QCoreApplication::translate("KeyMonitor",
                                       "Murmo cannot see the keyboard: no X11 display is open and the keyboard devices "
                                       "are not readable. Add yourself to the input group and log in again.");
}

inline QString turnedOff()
{
    return QCoreApplication::translate("KeyMonitor", "Hotkeys are turned off for this session.");
}

}  // namespace murmo::keytexts
