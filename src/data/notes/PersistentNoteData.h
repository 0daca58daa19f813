#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace murmo {

// A value copy of one stored note record, as the notes store hands it out.
struct PersistentNoteData {
    QUuid id;
    QString title;
    QString body;
    QDateTime createdAt;
    QDateTime updatedAt;
    // May be NaN: a recognizer that reports no confidence still gets its dictation saved.
    float lastConfidence = 1.0f;
    std::optional<QString> lastEngineTypeRaw;
    std::optional<QString> lastModelID;

    // All eight fields; a NaN confidence is never equal to anything.
    bool operator==(const PersistentNoteData&) const = default;
};

}  // namespace murmo
