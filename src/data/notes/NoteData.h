#pragma once

#include "data/notes/PersistentNoteData.h"
#include "speech/types/EngineType.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace murmo {

// A note as the rest of the application sees it.
struct NoteData : NoteFields {
    std::optional<EngineType> lastEngineType;
    // Only for Whisper, or when the engine is unknown.
    std::optional<QString> lastModelId;

    // All eight fields; a NaN confidence is never equal to anything.
    bool operator==(const NoteData&) const = default;
};

// The stored note as the application sees it: an engine only for an exact raw value, a model
// identifier (trimmed) only for Whisper or an unknown engine. Nothing else is trimmed.
NoteData convertToNoteData(const PersistentNoteData& note);

// The body's first three words, or "Untitled Note" when it has none.
QString automaticNoteTitle(const QString& body);

}  // namespace murmo

Q_DECLARE_METATYPE(murmo::NoteData)
