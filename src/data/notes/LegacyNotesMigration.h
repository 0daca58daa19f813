#pragma once

#include "data/notes/NoteData.h"
#include "data/notes/NotesStore.h"
#include "data/notes/NotesStoreLocation.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace murmo {

class SettingsStore;

// Earlier versions kept notes in a Core Data database, "MurmoDataModel.sqlite": one entity
// "TranscriptionData" stored in the table ZTRANSCRIPTIONDATA with the columns ZID (UUID as 16
// bytes, or text), ZTITLE, ZBODY, ZTEXT, ZCREATEDAT, ZUPDATEDAT, ZTIMESTAMP (seconds since
// 2001-01-01 UTC), ZCONFIDENCE, ZENGINETYPE and ZMODELID. Older files may lack some columns.

// One value as SQLite holds it: absent/NULL, integer, real, text or blob.
using LegacyValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// One row of the legacy table, by attribute.
struct LegacyNoteRow {
    LegacyValue id = {};
    LegacyValue title = {};
    LegacyValue body = {};
    LegacyValue text = {};
    LegacyValue createdAt = {};
    LegacyValue updatedAt = {};
    LegacyValue timestamp = {};
    LegacyValue confidence = {};
    LegacyValue engineType = {};
    LegacyValue modelId = {};
};

// $XDG_DATA_HOME/Murmo/MurmoDataModel.sqlite: where a legacy database is looked for.
QString defaultLegacyDatabasePath();

// The note of one legacy row, or none when the row has no usable identifier. A value counts
// only when it has the expected type; `now` stands in for a row without any date.
std::optional<NoteData> mapLegacyNoteRow(const LegacyNoteRow& row, const QDateTime& now);

// Every note of the legacy database, newest update first. The file is opened read-only (never
// "immutable", so rows still in its write-ahead log are read) and never changed. Throws
// NotesPersistenceError when it cannot be read or has no notes table.
std::vector<NoteData> readLegacyCoreDataNotes(const QString& path, const NotesClock& clock = {});

// The one-time migration into `notesStore`, keyed by note id, all notes in one transaction.
// Skipped when the flag under `migrationFlagKey` is set, or when neither a legacy path is given
// nor the location is the default one; a missing file sets the flag. Throws
// NotesPersistenceError, leaving the flag unset so the next start tries again.
void migrateLegacyCoreDataNotes(const NotesStoreLocation& location, const std::optional<QString>& legacyDatabasePath,
                                const QString& migrationFlagKey, SettingsStore& userDefaults, NotesStore& notesStore,
                                const NotesClock& clock = {});

}  // namespace murmo
