#include "intents/MurmoNoteEntity.h"

#include "data/notes/NoteTitles.h"

namespace murmo {

MurmoNoteEntity makeNoteEntity(const NoteData& note)
{
    QString preview = note.body;
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return MurmoNoteEntity{note.id, note.title, trimmedNoteText(preview)};
}

QList<MurmoNoteEntity> makeNoteEntities(const QList<NoteData>& notes)
{
    QList<MurmoNoteEntity> entities;
    entities.reserve(notes.size());
    for (const NoteData& note : notes)
        entities.append(makeNoteEntity(note));
    return entities;
}

}  // namespace murmo
