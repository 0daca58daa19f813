#pragma once

#include "core/ScopedScheduler.h"
#include "speech/types/EngineType.h"

#include <QString>
#include <QUuid>

namespace murmo {

class NoteTidying;
class SettingsStore;
class TranscriptionStore;
struct NoteData;

// What the on-device language model does to a note after a dictation was saved into it: it
// tidies the dictated text and gives the note a title while its title is still automatic. Both
// run in the background and change the note only while it is as the dictation left it, so an
// edit the user made meanwhile always wins. The tidied text replaces the dictated text in the
// note alone; the text already inserted elsewhere stays as it was. Main thread only; what is
// still due when it goes is dropped.
class DictationTidier {
public:
    DictationTidier(Scheduler& main, SettingsStore& settings, TranscriptionStore& store, NoteTidying& model);

    // The final `text` of a dictation was just saved into `savedNote`: tidy it there.
    void tidy(EngineType engine, const QString& text, const NoteData& savedNote);
    // Asks for a title while the note's title is still automatic.
    void generateTitle(const NoteData& note);

private:
    QString languageFor(EngineType engine) const;
    void startCleanup(EngineType engine, const QString& text, const QString& language, const QUuid& noteId,
                      const QString& bodyAtSave);
    void applyCleanedText(const QString& text, const QString& cleaned, const QUuid& noteId, const QString& bodyAtSave);

    SettingsStore& settings_;
    TranscriptionStore& store_;
    NoteTidying& model_;
    // The last cleanup failure told, until a cleanup succeeds.
    QString lastCleanupFailure_;
    // Last, so it closes first: nothing it let wait runs once the tidier is going.
    ScopedScheduler main_;
};

}  // namespace murmo
