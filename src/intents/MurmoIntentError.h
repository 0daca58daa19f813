#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace murmo {

// Why an intent did not do what it was asked. Each case has one fixed sentence for the user and
// one D-Bus error name, so a script can tell them apart without reading the sentence.
enum class MurmoIntentError {
    appUnavailable,       // no menu-bar controller yet (start-up)
    setupNotFinished,     // the first-run setup waits for the user
    noteNotFound,         // no note with that id, or no note with text for the latest-note intents
    emptyNote,            // the text of a new note is blank
    recordingNotStarted,  // listening was asked for but did not start (permission, microphone)
    noteNotSaved,         // the notes store refused a new note (full disk, read-only or damaged file)
    noteTooLong,          // the text of a new note is longer than a note may be
    titleTooLong,         // the title given for a new note is longer than a title may be
    answerTooLarge,       // the answer would not fit in one message of the bus
    notesUnavailable,     // the notes file could not be opened (damaged, empty): no notes to list
    notPasted,            // the latest note did not (or not surely) reach the application in front
    notCopied,            // the clipboard refused the note
};

QString description(MurmoIntentError error);
// Why the application cannot answer an intent yet: its setup waits for the user, or it is still
// starting.
MurmoIntentError unavailableReason(bool setupPending);
// "com.murmo.Murmo.Error.AppUnavailable", ...
QString dbusErrorName(MurmoIntentError error);

// A value or the error that took its place. An error may carry its own sentence (the store's
// reason a note was not saved), which then replaces the case's fixed one.
template <typename T>
class IntentOutcome {
public:
    IntentOutcome(T value) : value_(std::move(value)) {}
    IntentOutcome(MurmoIntentError error, QString detail = {}) : error_(error), detail_(std::move(detail)) {}

    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    MurmoIntentError error() const { return *error_; }
    const QString& errorDetail() const { return detail_; }
    // The sentence the user reads for the error.
    QString errorDescription() const { return detail_.isEmpty() ? description(*error_) : detail_; }

private:
    std::optional<T> value_;
    std::optional<MurmoIntentError> error_;
    QString detail_;
};

}  // namespace murmo
