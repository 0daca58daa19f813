#include "intents/MurmoNoteEntity.h"

#include "intents/NoteSearchIndex.h"

namespace murmo {

QString entityTitle(const QString& title)
{
    if (title.size() <= longestNoteTitle)
        return title;
    qsizetype end = longestNoteTitle - 1;
    if (title[end - 1].isHighSurrogate())
        --end;
    return title.left(end) + QChar(0x2026);
}

MurmoNoteEntity makeNoteEntity(const NoteData& note)
{
    return MurmoNoteEntity{note.id, entityTitle(note.title), searchResultPreview(note.body)};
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
