#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence of the dictation controller that a user reads, in one place for review.
namespace murmo::texts {

inline QString accessibilityOffWarning()
{
    return QCoreApplication::translate(
        "Murmo", "Accessibility access is off. Murmo will copy text to clipboard until access is enabled.");
}

// A dictation began while the recognizer's model still loads (seconds after every start and model
// switch): it is held, not lost.
inline QString recognizerStillLoading(const QString& engine)
{
    return QCoreApplication::translate(
               "Murmo", "The %1 model is still loading. Keep speaking: Murmo types your words once it is ready.")
        .arg(engine);
}

// The sound server went away during a dictation and came back: capture went on, but what was
// said meanwhile was not heard.
inline QString soundServerBackDictationGoesOn()
{
    return QCoreApplication::translate(
        "Murmo", "The sound server restarted during your dictation. Murmo is listening again; what you said while it "
                 "was away was not heard.");
}

inline QString soundServerGoneDictationEnded()
{
    return QCoreApplication::translate(
        "Murmo", "The sound server stopped, so Murmo ended the dictation. What it heard before is kept.");
}

inline QString microphoneKeepsFailing()
{
    return QCoreApplication::translate(
        "Murmo", "The microphone keeps stopping, so Murmo ended the dictation. What it heard is kept.");
}

// The automatic cleanup of old notes at start deleted nothing: the clock says today is
// `today`, yet even the newest note (changed on `newest`) is older than the `days` kept.
inline QString oldNotesKeptForTheClock(int days, const QString& today, const QString& newest)
{
    return QCoreApplication::translate("Murmo",
                                       "Murmo deleted no old notes: the clock says it is %1, which would make even your "
                                       "newest note (%2) older than the %n days you keep notes. Check your date and "
                                       "time, or delete them in Settings, General.",
                                       nullptr, days)
        .arg(today, newest);
}

// The automatic cleanup at start deleted `count` notes, every one: none was changed in the
// `days` kept, and the system says its clock is synchronized, so the break was real.
inline QString oldNotesDeletedAfterABreak(int count, int days)
{
    const QString notes = count == 1 ? QCoreApplication::translate("Murmo", "Murmo deleted 1 old note")
                                     : QCoreApplication::translate("Murmo", "Murmo deleted %1 old notes").arg(count);
    return QCoreApplication::translate("Murmo",
                                       "%1: none was changed in the %n days you keep notes, and the system clock is "
                                       "synchronized.",
                                       nullptr, days)
        .arg(notes);
}

}  // namespace murmo::texts
