#pragma once

#include "intents/MurmoIntentError.h"
#include "data/notes/NoteData.h"
#include "intents/MurmoNoteEntity.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace murmo {

class MurmoIntentController;

// Finds notes for the desktop by id, by a search text and as suggestions; reads them through
// the intent controller each time and never changes one.
class MurmoNoteEntityQuery {
public:
    static constexpr int suggestionCount = 10;

    explicit MurmoNoteEntityQuery(const MurmoIntentController& controller) : controller_(controller) {}

    // The notes each answer is made of (makeNoteEntity turns them into entities; the bus also
    // carries their dates).

    // In the order of the notes (most recently updated first), each note once; unknown ids dropped.
    IntentOutcome<QList<NoteData>> notesFor(const QList<QUuid>& identifiers) const;
    // The notes' own search with the text unchanged (an empty text matches every note).
    IntentOutcome<QList<NoteData>> notesMatching(const QString& text) const;
    // The 10 most recently updated notes.
    IntentOutcome<QList<NoteData>> suggestedNotes() const;

private:
    const MurmoIntentController& controller_;
};

}  // namespace murmo
