#pragma once

#include <QCoreApplication>
#include <QString>

// What a Wayland session lets Murmo do with other applications, and what keeps the microphone
// from it, as the setup and the Permissions pane say it.
namespace murmo::access_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Access", text);
}

inline QString busOn()
{
    return tr("Murmo inserts text directly into applications with accessibility support (GTK and Qt).");
}
inline QString busOff()
{
    return tr("Assistive technologies are off, so Murmo cannot insert text directly into applications yet.");
}
inline QString virtualKeyboard()
{
    return tr("Other applications receive it through the compositor's virtual keyboard.");
}
inline QString remoteDesktop()
{
    return tr("Other applications receive it through the keyboard control you allowed in your desktop's remote "
              "desktop portal.");
}
inline QString uinput() { return tr("Other applications receive it through a uinput keyboard."); }
inline QString otherKeys() { return tr("Other applications receive it through synthesized keys."); }
inline QString noKeys(const QString& why)
{
    return tr("Other applications receive it on the clipboard, to paste with Ctrl+V: %1").arg(why);
}
// No keys, and a clipboard the desktop lets Murmo set only while a window of its own is in front
// (GNOME): the text reaches no application without accessibility.
inline QString noKeysNorClipboard(const QString& why)
{
    return tr("Other applications do not receive it: %1 This desktop lets Murmo set the clipboard only while a Murmo "
              "window is in front, so the text stays in your notes.")
        .arg(why);
}
inline QString focusBoundClipboard()
{
    return tr("This compositor lets Murmo set the clipboard only while a Murmo window is in front; otherwise the "
              "text stays in your notes.");
}

// What keeps the microphone from Murmo, as the setup's microphone step says it.
inline QString noSoundServer()
{
    return tr("No sound server answers, so Murmo cannot reach a microphone. Start PipeWire (with pipewire-pulse) or "
              "PulseAudio, for example with \"systemctl --user start pipewire-pulse\", then grant access again.");
}
inline QString noMicrophoneListed()
{
    return tr("The sound server lists no microphone. Connect one, or switch it on in your desktop's sound settings, "
              "then grant access again.");
}

}  // namespace murmo::access_texts
