#include "intents/MurmoIntentError.h"

#include "intents/IntentTexts.h"

#include <array>

namespace murmo {
namespace {

struct ErrorRow {
    MurmoIntentError error;
    const char* name;
};

constexpr std::array<ErrorRow, 10> errorRows{{
    {MurmoIntentError::appUnavailable, "com.murmo.Murmo.Error.AppUnavailable"},
    {MurmoIntentError::setupNotFinished, "com.murmo.Murmo.Error.SetupNotFinished"},
    {MurmoIntentError::noteNotFound, "com.murmo.Murmo.Error.NoteNotFound"},
    {MurmoIntentError::emptyNote, "com.murmo.Murmo.Error.EmptyNote"},
    {MurmoIntentError::recordingNotStarted, "com.murmo.Murmo.Error.RecordingNotStarted"},
    {MurmoIntentError::noteNotSaved, "com.murmo.Murmo.Error.NoteNotSaved"},
    {MurmoIntentError::noteTooLong, "com.murmo.Murmo.Error.NoteTooLong"},
    {MurmoIntentError::notesUnavailable, "com.murmo.Murmo.Error.NotesUnavailable"},
    {MurmoIntentError::notPasted, "com.murmo.Murmo.Error.NotPasted"},
    {MurmoIntentError::notCopied, "com.murmo.Murmo.Error.NotCopied"},
}};

}  // namespace

QString description(MurmoIntentError error)
{
    switch (error) {
    case MurmoIntentError::appUnavailable:
        return intent_texts::appUnavailable();
    case MurmoIntentError::setupNotFinished:
        return intent_texts::setupNotFinished();
    case MurmoIntentError::noteNotFound:
        return intent_texts::noteNotFound();
    case MurmoIntentError::emptyNote:
        return intent_texts::emptyNote();
    case MurmoIntentError::recordingNotStarted:
        return intent_texts::recordingNotStarted();
    case MurmoIntentError::noteNotSaved:
        return intent_texts::noteNotSaved(QString());
    case MurmoIntentError::noteTooLong:
        return intent_texts::noteTooLong(0, 0);
    case MurmoIntentError::notesUnavailable:
        return intent_texts::notesUnavailable(QString());
    case MurmoIntentError::notPasted:
        return intent_texts::pasteNotConfirmed();
    case MurmoIntentError::notCopied:
        return intent_texts::latestNoteNotCopied();
    }
    return {};
}

MurmoIntentError unavailableReason(bool setupPending)
{
    return setupPending ? MurmoIntentError::setupNotFinished : MurmoIntentError::appUnavailable;
}

QString dbusErrorName(MurmoIntentError error)
{
    for (const ErrorRow& row : errorRows)
        if (row.error == error)
            return QString::fromLatin1(row.name);
    return {};
}

std::optional<MurmoIntentError> intentErrorFromDBusName(const QString& name)
{
    for (const ErrorRow& row : errorRows)
        if (name == QLatin1String(row.name))
            return row.error;
    return std::nullopt;
}

}  // namespace murmo
