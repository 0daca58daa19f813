#pragma once

#include "data/notes/NoteData.h"
#include "speech/TranscriptionResult.h"
#include "speech/types/EngineType.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace murmo {

class SettingsStore;
class TranscriptionStore;

// What the dictation controller does to notes: it saves each final text into its dictation's
// note, keeps a running dictation's text so far there, so a crash loses at most a few seconds of
// it, and it removes the notes of dictations that produced nothing, now or, after a run that
// ended during a dictation, at the next start. The notes of dictations under way are listed in
// the settings for that. Main thread only.
class DictationNotes {
public:
    // One segment's text so far, kept in the note after `base` (the body it was added to) as
    // `written` until the segment's final text takes its place.
    struct Draft {
        QString text;  // the latest the recognizer has, not yet necessarily written
        std::optional<QString> base;
        QString written;
        bool abandoned = false;  // the note changed otherwise meanwhile: it is left as it is
    };

    DictationNotes(TranscriptionStore& store, SettingsStore& settings) : store_(store), settings_(settings) {}

    // Saves a dictation's final text into its note, or into a new one when it has none or its
    // note is gone, with the engine and model that made it; the note chosen since (by the next
    // dictation or by hand) stays the active one, but not `passedOver`, the note that stood in
    // while the dictation's own was not made yet. Empty when the store refused it (the store has
    // said so).
    std::optional<NoteData> saveFinalText(const std::optional<QUuid>& noteId, const FinalText& final, float confidence,
                                          const std::optional<QUuid>& passedOver = std::nullopt);

    // Writes the draft's text into the note, unless someone else changed the note since.
    void writeDraft(const QUuid& noteId, Draft& draft);
    // Takes the written text out of the note again (when the note is as it was left) and
    // starts the draft afresh.
    void withdrawDraft(const std::optional<QUuid>& noteId, Draft& draft);

    // Removes the note when it holds no text and the user gave it no title; true when removed.
    bool removeIfEmpty(const QUuid& noteId);
    // Whether the note is there, holds no text and has no title the user gave it.
    bool isEmpty(const QUuid& noteId) const;
    // A dictation under way writes into the note (listed), or has ended (no longer listed).
    void setInProgress(const QUuid& noteId, bool inProgress);
    // At start: the listed notes left by the last run go when they stayed empty; the list is
    // emptied but for those the store refused to remove now. Returns how many went.
    int removeAbandoned();

private:
    TranscriptionStore& store_;
    SettingsStore& settings_;
};

}  // namespace murmo
