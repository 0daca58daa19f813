#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence the key monitors can show the user, in one place for review.
namespace murmo::keytexts {

inline QString waylandNeedsInputGroup()
{
    return QCoreApplication::translate("KeyMonitor",
                                       "On Wayland Murmo needs read access to the keyboard devices: add yourself to "
                                       "the input group and log in again.");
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
