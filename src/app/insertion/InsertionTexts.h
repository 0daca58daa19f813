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
// Murmo has no way to send keys here (`why`, as the keyboard route gives it: the desktop refused
// keyboard access, or still asks for it).
inline QString keysUnavailableTitle() { return tr("Text Not Typed"); }
inline QString keysUnavailableBody(const QString& why, const std::optional<QString>& clipboardBody)
{
    return why + QLatin1Char(' ') + (clipboardBody ? *clipboardBody : tr("The text is saved in your notes."));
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
// Where typing went when the desktop does not name the window.
inline QString windowInFront() { return tr("the window in front"); }
// The window the user switched to, where the desktop does not name it.
inline QString windowSwitchedTo() { return tr("the window you switched to"); }
// Typing stopped part way because another window came to the front, or another program held the
// keyboard too long: `typed` of `total` characters went into `window`.
inline QString typingStoppedTitle() { return tr("Typing Stopped"); }
// `strayWindow`: the window the keyboard went to as a character's keys went out, which got that
// one character.
inline QString typingStoppedBody(int typed, int total, const QString& window, bool onClipboard,
                                 const std::optional<QString>& strayWindow = std::nullopt)
{
    QString where = tr("The keyboard went to another window or program, so Murmo stopped typing after %1 of %2 "
                       "characters, which went into %3.")
                        .arg(typed)
                        .arg(total)
                        .arg(window);
    if (strayWindow)
        where += QLatin1Char(' ') + tr("One more character went into %1, where the keyboard went as it was typed.")
                                        .arg(*strayWindow);
    return where + QLatin1Char(' ') +
           (onClipboard ? tr("The whole text is on the clipboard and in your notes.")
                        : tr("The whole text is in your notes."));
}
// A window as a notice names it: its title, with the program it belongs to.
inline QString windowNamed(const QString& title, const QString& program)
{
    if (title.isEmpty() || title == program)
        return program;
    return tr("“%1” (%2)").arg(title, program);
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

// The keys of a paste chord, as a notice names them.
inline QString pasteKeys(PasteChord chord)
{
    switch (chord) {
    case PasteChord::ctrlShiftV:
        return QStringLiteral("Ctrl+Shift+V");
    case PasteChord::shiftInsert:
        return QStringLiteral("Shift+Insert");
    case PasteChord::ctrlV:
        break;
    }
    return QStringLiteral("Ctrl+V");
}
// The text was for `target`, which the user has left.
inline QString clipboardNoticeBodyFor(PasteChord chord, const QString& target)
{
    return tr("Text has been copied to clipboard. Press %1 to paste it into %2.").arg(pasteKeys(chord), target);
}
// The text was for one window and the user is in another that pastes with other keys (a terminal).
inline QString clipboardNoticeBodyForTwo(PasteChord targetChord, const QString& target, PasteChord frontChord,
                                         const QString& front)
{
    return tr("Text has been copied to clipboard. Press %1 to paste it into %2, or %3 in %4.")
        .arg(pasteKeys(targetChord), target, pasteKeys(frontChord), front);
}
// The field fetched the paste and did not take it (a web page that blocks pasting): its paste
// keys would not help.
inline QString pasteRefusedBody()
{
    return tr("The field did not take the pasted text (some pages do not allow pasting). The text is on the "
              "clipboard and in your notes.");
}

// A window that still holds Murmo's paste keys (a stopped terminal) pastes whatever the clipboard
// holds once it runs again. A later text for it is added after the one waiting there; a text for
// any other window stays off the clipboard meanwhile, or that window's text would land in it.
inline QString addedAfterWaitingTextBody(const QString& application, std::optional<PasteChord> chord)
{
    return tr("%1 has not pasted the text before this one yet; this one was added after it.").arg(application)
           + QLatin1Char(' ') + clipboardNoticeBody(chord);
}
inline QString keptOffClipboardBody(const QString& application)
{
    return tr("The clipboard keeps the text waiting for %1, which has not pasted it yet. This text is saved in "
              "your notes.")
        .arg(application);
}

// Murmo quit before the text went in: the insertion was still under way when the wait for it
// ended, or a window that stalled had not pasted it yet.
inline QString notInsertedAtQuitTitle() { return tr("Text Not Inserted"); }
inline QString notInsertedAtQuitBody(const QString& application)
{
    if (application.isEmpty())
        return tr("Murmo quit before the dictated text went in. It is saved in your notes.");
    return tr("Murmo quit before %1 pasted the dictated text. It is saved in your notes.").arg(application);
}

}  // namespace murmo::insertion_texts
