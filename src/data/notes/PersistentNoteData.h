#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace murmo {

// The fields a note has both as stored and as the application sees it; the two differ only in
// how they carry the engine and model of the last dictation.
struct NoteFields {
    QUuid id;
    QString title;
    QString body;
    QDateTime createdAt;
    QDateTime updatedAt;
    // May be NaN: a recognizer that reports no confidence still gets its dictation saved.
    float lastConfidence = 1.0f;

    bool operator==(const NoteFields&) const = default;
};

// A value copy of one stored note record, as the notes store hands it out.
struct PersistentNoteData : NoteFields {
    std::optional<QString> lastEngineTypeRaw;
    std::optional<QString> lastModelID;

    // All eight fields; a NaN confidence is never equal to anything.
    bool operator==(const PersistentNoteData&) const = default;
};

}  // namespace murmo
