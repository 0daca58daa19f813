#pragma once

#include <QCoreApplication>
#include <QString>

// Why Murmo cannot type into other applications, as the user reads it.
namespace murmo::input_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Input", text);
}

inline QString turnedOff() { return tr("Typing into other apps is turned off."); }
inline QString waylandUnsupported()
{
    return tr("Murmo cannot type into other apps in a Wayland session yet; text goes to the clipboard.");
}
inline QString noDisplay() { return tr("No X11 display is available, so Murmo cannot type into other apps."); }
inline QString displayCannotOpen(const QString& name) { return tr("The X11 display %1 cannot be opened.").arg(name); }
inline QString noXTest()
{
    return tr("The X server does not offer the XTEST extension, so Murmo cannot type into other apps.");
}

}  // namespace murmo::input_texts
