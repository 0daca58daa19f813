#pragma once

#include <QCoreApplication>
#include <QString>

// Why the frontmost application cannot be followed, as the user reads it.
namespace murmo::window_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Windows", text);
}

inline QString turnedOff() { return tr("Window tracking is turned off."); }
inline QString cannotBeSeen() { return tr("The frontmost application cannot be seen in this session."); }
inline QString noDisplay() { return tr("No X11 display is available, so the frontmost application cannot be found."); }
inline QString waylandSession()
{
    return tr("This is a Wayland session: only the accessibility focus tells where text goes.");
}
inline QString displayCannotOpen(const QString& name) { return tr("The X11 display %1 cannot be opened.").arg(name); }

}  // namespace murmo::window_texts
