#pragma once

#include <QCoreApplication>
#include <QString>

// Why the accessibility service cannot be used, as the user reads it.
namespace murmo::accessibility_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Accessibility", text);
}

inline QString turnedOff() { return tr("Accessibility is turned off."); }
inline QString busOff() { return tr("The accessibility bus is off."); }
inline QString busUnreachable() { return tr("The accessibility bus cannot be reached."); }
inline QString focusNotFollowed(const QString& why) { return tr("Focus changes cannot be followed: %1").arg(why); }

}  // namespace murmo::accessibility_texts
