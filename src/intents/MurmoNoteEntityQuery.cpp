#include "intents/MurmoNoteEntityQuery.h"

#include "intents/MurmoIntentController.h"

#include <QSet>

namespace murmo {

IntentOutcome<QList<NoteData>> MurmoNoteEntityQuery::notesFor(const QList<QUuid>& identifiers) const
{
    const auto notes = controller_.allNotes();
    if (!notes.ok())
        return notes.error();
    const QSet<QUuid> wanted(identifiers.begin(), identifiers.end());
    QList<NoteData> found;
    for (const NoteData& note : notes.value())
        if (wanted.contains(note.id))
            found.append(note);
    return found;
}

IntentOutcome<QList<NoteData>> MurmoNoteEntityQuery::notesMatching(const QString& text) const
{
    return controller_.matchingNotes(text);
}

IntentOutcome<QList<NoteData>> MurmoNoteEntityQuery::suggestedNotes() const
{
    const auto notes = controller_.allNotes();
    if (!notes.ok())
        return notes.error();
    return notes.value().first(std::min<qsizetype>(suggestionCount, notes.value().size()));
}

}  // namespace murmo
