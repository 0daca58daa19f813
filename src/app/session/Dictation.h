#pragma once

#include "app/session/DictationNotes.h"
#include "app/session/SessionPorts.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace murmo {

// One dictation from listening start to its last final text. A capture restart keeps the
// dictation and starts a new speech segment in it; every segment's final text goes to the same
// note and target, and usage counts the dictation once, when its last segment ends.
struct Dictation {
    enum class Stage {
        // Listening; no segment recognises and none awaits its final (before the speech start,
        // or after a segment's final or failed start).
        listening,
        // Listening; the latest segment recognises.
        recognizing,
        // Listening; the latest segment was stopped (a capture restart, or the stop on its way)
        // and its final text has not come.
        segmentFinalDue,
        // Listening ended; the latest segment's final text has not come.
        ending,
        // Listening ended and nothing is left to recognise: to be counted, its note settled.
        ended,
        // Counted, its note settled.
        finished,
    };
    enum class Event {
        segmentStarted,
        segmentRefused,  // the recognizer did not start: no final comes for the segment
        segmentStopped,
        latestFinalIn,   // the latest segment's final text came
        listeningEnded,  // by the user, or as the microphone failed
        settled,
    };

    std::uint64_t id = 0;
    std::shared_ptr<HeldInsertionTarget> target;
    std::optional<QUuid> noteId;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> stopDate;
    std::uint64_t segments = 0;  // speech segments started
    bool recorded = false;       // usage counted
    QString unrecordedText;      // segment texts waiting to be counted with the dictation
    std::optional<EngineType> engine;  // what recognised its latest text
    bool ownsNote = false;       // its note was made for it
    // The note that was active when the store refused to make this dictation's own note (which
    // its first saved text makes): once that exists, this one does not take its place again.
    std::optional<QUuid> passedOverNote;
    bool savedText = false;      // a text of it reached its note
    // Final texts that came and are on their way to the field and the note: the insertion can
    // turn the event loop before the save, and the note, empty meanwhile, is still this one's.
    int finalsBeingPlaced = 0;
    int captureRecoveries = 0;   // restarts of a failing microphone during it

    DictationNotes::Draft draft;  // the latest segment's text so far, kept in the note
    // Segments before the latest whose final texts are still due (the next segment began first,
    // after a capture restart), and the text so far of the one before the latest, kept in the
    // note until its final takes its place. The latest segment's text so far is not written
    // meanwhile: each final comes after the one before in the note, and nothing stands twice.
    int earlierFinalsDue = 0;
    DictationNotes::Draft earlierDraft;
    std::uint64_t earlierDraftSegment = 0;

    // Every change of stage.
    void on(Event event);

    Stage stage() const { return stage_; }
    bool isListening() const
    {
        return stage_ == Stage::listening || stage_ == Stage::recognizing || stage_ == Stage::segmentFinalDue;
    }
    // The latest segment started and its final text has not come.
    bool awaitsLatestFinal() const
    {
        return stage_ == Stage::recognizing || stage_ == Stage::segmentFinalDue || stage_ == Stage::ending;
    }

private:
    Stage stage_ = Stage::listening;  // changed by on() alone
};

}  // namespace murmo
