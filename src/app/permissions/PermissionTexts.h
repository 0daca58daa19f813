#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence the permission checks show, in one place for review.
namespace murmo::permission_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Permissions", text);
}

// Shown when no settings program for the running desktop could be started.
inline QString settingsNoticeTitle() { return tr("Murmo needs a permission"); }
inline QString settingsSteps(const QString& permission)
{
    if (permission == QLatin1String("microphone"))
        return tr("Murmo could not find a microphone. Make sure PulseAudio or PipeWire is running and an "
                  "input device is connected and enabled in your desktop's sound settings.");
    if (permission == QLatin1String("accessibility"))
        return tr("Murmo needs the accessibility bus to type into other apps. Turn on assistive "
                  "technologies in your desktop's accessibility settings, then log out and back in.");
    if (permission == QLatin1String("screenCapture"))
        return tr("Screen context needs an X11 session. Log in with an X11 session to use it.");
    if (permission == QLatin1String("speech"))
        return tr("Speech is recognised on this computer; no permission is needed.");
    return tr("Open your desktop's privacy settings to review what Murmo may use.");
}

}  // namespace murmo::permission_texts
