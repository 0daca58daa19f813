#pragma once

#include "data/notes/NoteData.h"
#include "data/notes/NoteTitles.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace murmo {

// The desktop's view of one note: what search results, launchers and scripts list. A note of
// megabytes is a few hundred bytes here, so a list of many of them still fits in one message of
// the bus (whose limit a large answer would break, losing the connection).
struct MurmoNoteEntity {
    QUuid id;
    // The title as stored, cut with an ellipsis past longestNoteTitle characters (a title
    // stored by hand or before the limit).
    QString title;
    // The start of the body on one line (searchResultPreview): a preview, never the whole body.
    QString bodyPreview;

    bool operator==(const MurmoNoteEntity&) const = default;
};

// A title as the intents show it (see MurmoNoteEntity::title).
QString entityTitle(const QString& title);

// Built afresh from the note each time; nothing is cached.
MurmoNoteEntity makeNoteEntity(const NoteData& note);
QList<MurmoNoteEntity> makeNoteEntities(const QList<NoteData>& notes);

}  // namespace murmo
