#pragma once

#include "data/notes/NoteData.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace murmo {

// The desktop's view of one note: what search results, launchers and scripts list.
struct MurmoNoteEntity {
    QUuid id;
    QString title;
    // The body on one line: every line feed a space, trimmed at both ends, never shortened.
    QString bodyPreview;

    bool operator==(const MurmoNoteEntity&) const = default;
};

// Built afresh from the note each time; nothing is cached.
MurmoNoteEntity makeNoteEntity(const NoteData& note);
QList<MurmoNoteEntity> makeNoteEntities(const QList<NoteData>& notes);

}  // namespace murmo
