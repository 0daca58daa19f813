#include "data/notes/LegacyNotesMigration.h"

#include "core/AppPaths.h"
#include "core/Diagnostics.h"
#include "core/SettingsStore.h"
#include "data/DataTexts.h"
#include "data/notes/NoteTitles.h"
#include "data/notes/SqliteSupport.h"

#include <QFileInfo>
#include <sqlite3.h>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace murmo {

namespace {

// Core Data dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr double kCoreDataEpochOffsetSeconds = 978307200.0;

const QString* asText(const LegacyValue& value)
{
    return std::get_if<QString>(&value);
}

std::optional<double> asNumber(const LegacyValue& value)
{
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    if (const auto* integer = std::get_if<qint64>(&value))
        return static_cast<double>(*integer);
    return std::nullopt;
}

std::optional<QDateTime> asDate(const LegacyValue& value)
{
    const std::optional<double> seconds = asNumber(value);
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    const double ms = std::round((*seconds + kCoreDataEpochOffsetSeconds) * 1000.0);
    // Beyond what a date can hold: not a date.
    if (std::fabs(ms) > 8.64e15)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
}

QUuid asUuid(const LegacyValue& value)
{
    if (const auto* bytes = std::get_if<QByteArray>(&value); bytes && bytes->size() == 16)
        return QUuid::fromRfc4122(*bytes);
    if (const QString* text = asText(value))
        return QUuid::fromString(trimmedNoteText(*text));
    return {};
}

LegacyValue readValue(const SQLite::Column& column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return static_cast<qint64>(column.getInt64());
    case SQLITE_FLOAT:
        return column.getDouble();
    case SQLITE_TEXT:
        return sqlite_support::columnText(column);
    case SQLITE_BLOB: {
        const char* data = static_cast<const char*>(column.getBlob());
        const int bytes = column.getBytes();
        return QByteArray(data, bytes);
    }
    default:
        return std::monostate{};
    }
}

QString readOnlyUri(const QString& path)
{
    // A URI so the read-only mode travels with the name; the path is percent-encoded so no
    // character of it can add URI parameters.
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)
           + QStringLiteral("?mode=ro");
}

}  // namespace

QString defaultLegacyDatabasePath()
{
    return paths::dataDir() + QStringLiteral("/MurmoDataModel.sqlite");
}

std::optional<NoteData> mapLegacyNoteRow(const LegacyNoteRow& row, const QDateTime& now)
{
    NoteData note;
    note.id = asUuid(row.id);
    if (note.id.isNull())
        return std::nullopt;

    // A body that is a text, even an empty one, wins over the older "text" column.
    if (const QString* body = asText(row.body))
        note.body = trimmedNoteText(*body);
    else if (const QString* text = asText(row.text))
        note.body = trimmedNoteText(*text);

    const std::optional<QDateTime> timestamp = asDate(row.timestamp);
    note.createdAt = asDate(row.createdAt).value_or(timestamp.value_or(now));
    note.updatedAt = asDate(row.updatedAt).value_or(timestamp.value_or(note.createdAt));

    const QString* title = asText(row.title);
    note.title = (title && !trimmedNoteText(*title).isEmpty()) ? *title : automaticNoteTitle(note.body);

    const std::optional<double> confidence = asNumber(row.confidence);
    note.lastConfidence = confidence ? static_cast<float>(*confidence) : 1.0f;

    if (const QString* engine = asText(row.engineType))
        note.lastEngineType = engine_type::fromRawValue(trimmedNoteText(*engine));

    if (const QString* model = asText(row.modelId);
        model && (!note.lastEngineType || *note.lastEngineType == EngineType::whisper)) {
        QString trimmed = trimmedNoteText(*model);
        if (!trimmed.isEmpty())
            note.lastModelId = std::move(trimmed);
    }
    return note;
}

std::vector<NoteData> readLegacyCoreDataNotes(const QString& path, const NotesClock& clock)
{
    static const char* const kColumns[] = {"ZID",        "ZTITLE",     "ZBODY",       "ZTEXT",       "ZCREATEDAT",
                                           "ZUPDATEDAT", "ZTIMESTAMP", "ZCONFIDENCE", "ZENGINETYPE", "ZMODELID"};
    constexpr int kColumnCount = 10;
    const QDateTime now = clock ? clock() : QDateTime::currentDateTimeUtc();
    std::vector<NoteData> notes;
    try {
        SQLite::Database db(readOnlyUri(path).toStdString(), SQLite::OPEN_READONLY | SQLite::OPEN_URI);

        QSet<QString> present;
        SQLite::Statement info(db, "PRAGMA table_info(ZTRANSCRIPTIONDATA)");
        while (info.executeStep())
            present.insert(sqlite_support::columnText(info.getColumn(1)).toUpper());
        if (!present.contains(QStringLiteral("ZID"))) {
            throw NotesPersistenceError(
                data_texts::notALegacyDatabase(path),
                QStringLiteral("no table ZTRANSCRIPTIONDATA with a ZID column in %1").arg(path));
        }

        // Only the fixed column names above ever reach the statement; a column an older file
        // lacks reads as absent.
        std::string select = "SELECT ";
        for (int i = 0; i < kColumnCount; ++i) {
            if (i > 0)
                select += ", ";
            select += present.contains(QLatin1String(kColumns[i])) ? std::string("\"") + kColumns[i] + "\"" : "NULL";
        }
        select += " FROM ZTRANSCRIPTIONDATA ORDER BY ";
        select += present.contains(QStringLiteral("ZUPDATEDAT")) ? "\"ZUPDATEDAT\" DESC, " : "";
        select += present.contains(QStringLiteral("ZTIMESTAMP")) ? "\"ZTIMESTAMP\" DESC, " : "";
        select += "rowid";

        SQLite::Statement statement(db, select);
        while (statement.executeStep()) {
            LegacyNoteRow row;
            LegacyValue* fields[] = {&row.id,        &row.title,     &row.body,       &row.text,
                                     &row.createdAt, &row.updatedAt, &row.timestamp,  &row.confidence,
                                     &row.engineType, &row.modelId};
            for (int i = 0; i < kColumnCount; ++i)
                *fields[i] = readValue(statement.getColumn(i));
            if (std::optional<NoteData> note = mapLegacyNoteRow(row, now))
                notes.push_back(std::move(*note));
        }
    } catch (const SQLite::Exception& e) {
        throw sqlite_support::translate(e, path);
    }
    return notes;
}

void migrateLegacyCoreDataNotes(const NotesStoreLocation& location, const std::optional<QString>& legacyDatabasePath,
                                const QString& migrationFlagKey, SettingsStore& userDefaults, NotesStore& notesStore,
                                const NotesClock& clock)
{
    QString path;
    if (legacyDatabasePath)
        path = *legacyDatabasePath;
    else if (location.kind() == NotesStoreLocation::Kind::defaultLocation)
        path = defaultLegacyDatabasePath();
    else
        return;

    if (userDefaults.boolean(migrationFlagKey))
        return;
    if (!QFileInfo::exists(path)) {
        userDefaults.setBool(migrationFlagKey, true);
        return;
    }

    const std::vector<NoteData> notes = readLegacyCoreDataNotes(path, clock);
    std::vector<PersistentNoteData> records;
    records.reserve(notes.size());
    for (const NoteData& note : notes) {
        PersistentNoteData record;
        record.id = note.id;
        record.title = note.title;
        record.body = note.body;
        record.createdAt = note.createdAt;
        record.updatedAt = note.updatedAt;
        record.lastConfidence = note.lastConfidence;
        if (note.lastEngineType)
            record.lastEngineTypeRaw = engine_type::rawValue(*note.lastEngineType);
        record.lastModelID = note.lastModelId;
        records.push_back(std::move(record));
    }
    // One transaction: a failure leaves nothing half-migrated, and the next start writes all
    // of them again under the same identifiers.
    notesStore.upsertNotes(records);
    userDefaults.setBool(migrationFlagKey, true);
    diag::plain(QStringLiteral("Migrated %1 legacy Core Data notes into SQLite").arg(notes.size()));
}

}  // namespace murmo
