#pragma once

#include "platform/input/InputInjector.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

// Every sentence text insertion shows, in one place for review.
namespace murmo::insertion_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Insertion", text);
}

inline QString clipboardNoticeTitle() { return tr("Text Copied"); }
// The clipboard refused the text (a Wayland clipboard that needs the keyboard focus): nothing is
// claimed to be copied; the dictation is in the notes.
inline QString clipboardFailedTitle() { return tr("Text Not Copied"); }
inline QString clipboardFailedBody()
{
    return tr("Murmo could not put the text on the clipboard here. It is saved in your notes.");
}
// Typed, but without the characters the desktop's keyboard layout has no keys for (`missing`,
// separated by spaces).
inline QString charactersNotTypedTitle() { return tr("Some Characters Not Typed"); }
inline QString charactersNotTypedBody(const QString& missing, bool onClipboard)
{
    return onClipboard ? tr("Your keyboard layout has no keys for %1, so they were left out. The whole text is on the "
                            "clipboard and in your notes.")
                             .arg(missing)
                       : tr("Your keyboard layout has no keys for %1, so they were left out. The whole text is in "
                            "your notes.")
                             .arg(missing);
}
// The notice names the keys that paste where the text was going; where that application is
// unknown (a Wayland client outside the accessibility bus) it names none.
inline QString clipboardNoticeBody(std::optional<PasteChord> chord = PasteChord::ctrlV)
{
    if (!chord)
        return tr("Text has been copied to clipboard. Paste it with your application's paste keys.");
    switch (*chord) {
    case PasteChord::ctrlShiftV:
        return tr("Text has been copied to clipboard. Press Ctrl+Shift+V to paste.");
    case PasteChord::shiftInsert:
        return tr("Text has been copied to clipboard. Press Shift+Insert to paste.");
    case PasteChord::ctrlV:
        break;
    }
    return tr("Text has been copied to clipboard. Press Ctrl+V to paste.");
}

}  // namespace murmo::insertion_texts
