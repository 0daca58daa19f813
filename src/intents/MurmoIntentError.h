#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace murmo {

// Why an intent did not do what it was asked. Each case has one fixed sentence for the user and
// one D-Bus error name, so a script can tell them apart without reading the sentence.
enum class MurmoIntentError {
    appUnavailable,       // no menu-bar controller yet (first-run setup, start-up)
    noteNotFound,         // no note with that id, or no note with text for the latest-note intents
    emptyNote,            // the text of a new note is blank
    recordingNotStarted,  // listening was asked for but did not start (permission, microphone)
};

QString description(MurmoIntentError error);
// "com.murmo.Murmo.Error.AppUnavailable", ...
QString dbusErrorName(MurmoIntentError error);
std::optional<MurmoIntentError> intentErrorFromDBusName(const QString& name);

// A value or the error that took its place.
template <typename T>
class IntentOutcome {
public:
    IntentOutcome(T value) : value_(std::move(value)) {}
    IntentOutcome(MurmoIntentError error) : error_(error) {}

    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    MurmoIntentError error() const { return *error_; }

private:
    std::optional<T> value_;
    std::optional<MurmoIntentError> error_;
};

}  // namespace murmo
