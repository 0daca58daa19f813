#include "intents/MurmoIntentError.h"

#include "intents/IntentBusNames.h"
#include "intents/IntentTexts.h"

#include <array>

namespace murmo {
namespace {

struct ErrorRow {
    MurmoIntentError error;
    const char* name;  // after the service's error prefix
};

constexpr std::array<ErrorRow, 12> errorRows{{
    {MurmoIntentError::appUnavailable, "AppUnavailable"},
    {MurmoIntentError::setupNotFinished, "SetupNotFinished"},
    {MurmoIntentError::noteNotFound, "NoteNotFound"},
    {MurmoIntentError::emptyNote, "EmptyNote"},
    {MurmoIntentError::recordingNotStarted, "RecordingNotStarted"},
    {MurmoIntentError::noteNotSaved, "NoteNotSaved"},
    {MurmoIntentError::noteTooLong, "NoteTooLong"},
    {MurmoIntentError::titleTooLong, "TitleTooLong"},
    {MurmoIntentError::answerTooLarge, "AnswerTooLarge"},
    {MurmoIntentError::notesUnavailable, "NotesUnavailable"},
    {MurmoIntentError::notPasted, "NotPasted"},
    {MurmoIntentError::notCopied, "NotCopied"},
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
    case MurmoIntentError::titleTooLong:
        return intent_texts::titleTooLong(0, 0);
    case MurmoIntentError::answerTooLarge:
        return intent_texts::answerTooLarge();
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
            return intent_bus::errorPrefix() + QLatin1String(row.name);
    return {};
}

}  // namespace murmo
