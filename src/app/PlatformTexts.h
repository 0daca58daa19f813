#pragma once

#include "platform/input/InputInjector.h"

#include <QCoreApplication>
#include <QString>

// Every user-facing sentence of insertion and permissions that had to say something about the
// desktop (keys, settings programs) lives here, so the wording can be reviewed in one place.
namespace murmo::texts {

inline QString clipboardNoticeTitle() { return QCoreApplication::translate("Murmo", "Text Copied"); }
// The notice names the keys that paste where the text was going.
inline QString clipboardNoticeBody(PasteChord chord = PasteChord::ctrlV)
{
    switch (chord) {
    case PasteChord::ctrlShiftV:
        return QCoreApplication::translate("Murmo", "Text has been copied to clipboard. Press Ctrl+Shift+V to paste.");
    case PasteChord::shiftInsert:
        return QCoreApplication::translate("Murmo", "Text has been copied to clipboard. Press Shift+Insert to paste.");
    case PasteChord::ctrlV:
        break;
    }
    return QCoreApplication::translate("Murmo", "Text has been copied to clipboard. Press Ctrl+V to paste.");
}

// Shown when no settings program for the running desktop could be started.
inline QString settingsNoticeTitle() { return QCoreApplication::translate("Murmo", "Murmo needs a permission"); }
inline QString settingsSteps(const QString& permission)
{
    if (permission == QLatin1String("microphone"))
        return QCoreApplication::translate("Murmo", "Murmo could not find a microphone. Make sure PulseAudio or PipeWire is running and an "
                              "input device is connected and enabled in your desktop's sound settings.");
    if (permission == QLatin1String("accessibility"))
        return QCoreApplication::translate("Murmo", "Murmo needs the accessibility bus to type into other apps. Turn on assistive "
                              "technologies in your desktop's accessibility settings, then log out and back in.");
    if (permission == QLatin1String("screenCapture"))
        return QCoreApplication::translate("Murmo", "Screen context needs an X11 session. Log in with an X11 session to use it.");
    if (permission == QLatin1String("speech"))
        return QCoreApplication::translate("Murmo", "Speech is recognised on this computer; no permission is needed.");
    return QCoreApplication::translate("Murmo", "Open your desktop's privacy settings to review what Murmo may use.");
}

}  // namespace murmo::texts
