#include "NotesTestSupport.h"

#include "core/SettingsStore.h"
#include "data/DataTexts.h"
#include "data/notes/LegacyNotesMigration.h"
#include "data/notes/NotesPersistenceError.h"
#include "data/notes/TranscriptionStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

using namespace murmo;
using namespace murmo::test;

namespace {

const QString kFlag = QStringLiteral("legacyNotesMigrated.v1");

double coreDataSeconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

QByteArray uuidBytes(const QUuid& id)
{
    return id.toRfc4122();
}

// One row as Core Data would have written it; an invalid QVariant is NULL.
struct FixtureRow {
    QVariant id = {};
    QVariant title = {};
    QVariant body = {};
    QVariant text = {};
    QVariant createdAt = {};
    QVariant updatedAt = {};
    QVariant timestamp = {};
    QVariant confidence = {};
    QVariant engineType = {};
    QVariant modelId = {};
};

void bindVariant(SQLite::Statement& statement, int index, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        statement.bind(index);
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        statement.bind(index, bytes.constData(), int(bytes.size()));
        break;
    }
    case QMetaType::QString:
        statement.bind(index, value.toString().toStdString());
        break;
    case QMetaType::Double:
        statement.bind(index, value.toDouble());
        break;
    default:
        statement.bind(index, static_cast<int64_t>(value.toLongLong()));
        break;
    }
}

// The legacy file in Core Data's table layout, written in WAL mode as Core Data does.
class LegacyDatabase {
public:
    explicit LegacyDatabase(const QString& path) : db_(nativePath(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
    {
        db_.exec("PRAGMA journal_mode=WAL");
        db_.exec("CREATE TABLE ZTRANSCRIPTIONDATA (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                 "ZCONFIDENCE FLOAT, ZCREATEDAT TIMESTAMP, ZTIMESTAMP TIMESTAMP, ZUPDATEDAT TIMESTAMP, "
                 "ZBODY VARCHAR, ZENGINETYPE VARCHAR, ZMODELID VARCHAR, ZTEXT VARCHAR, ZTITLE VARCHAR, ZID BLOB)");
        db_.exec("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
        db_.exec("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)");
        db_.exec("INSERT INTO Z_PRIMARYKEY VALUES (1, 'TranscriptionData', 0, 0)");
    }

    // Rows added after this stay in the write-ahead log while this object lives.
    void holdRowsInLog()
    {
        db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db_.exec("PRAGMA wal_autocheckpoint=0");
    }

    void add(const FixtureRow& row)
    {
        SQLite::Statement statement(db_, "INSERT INTO ZTRANSCRIPTIONDATA (Z_ENT, Z_OPT, ZID, ZTITLE, ZBODY, ZTEXT, "
                                         "ZCREATEDAT, ZUPDATEDAT, ZTIMESTAMP, ZCONFIDENCE, ZENGINETYPE, ZMODELID) "
                                         "VALUES (1, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const QVariant values[] = {row.id,        row.title,     row.body,       row.text,       row.createdAt,
                                   row.updatedAt, row.timestamp, row.confidence, row.engineType, row.modelId};
        for (int i = 0; i < 10; ++i)
            bindVariant(statement, i + 1, values[i]);
        statement.exec();
    }

private:
    SQLite::Database db_;
};

class LegacyMigrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storePath = dir.filePath(QStringLiteral("notes.store"));
        legacyPath = dir.filePath(QStringLiteral("MurmoDataModel.sqlite"));
    }

    std::unique_ptr<TranscriptionStore> start(std::optional<QString> legacy)
    {
        return std::make_unique<TranscriptionStore>(TranscriptionStore::StoreLocation::url(storePath), *settings,
                                                    std::move(legacy), kFlag, clock.function());
    }

    QStringList migratedLines() const { return output.lines().filter(QStringLiteral("legacy Core Data notes")); }

    QTemporaryDir dir;
    QString storePath;
    QString legacyPath;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    NotesTestClock clock;
    OutputCapture output;
};

TEST(LegacyNoteRows, Mapping)
{
    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QDateTime created(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    const QDateTime updated(QDate(2024, 6, 1), QTime(8, 0, 0, 250), Qt::UTC);
    const QDateTime stamp(QDate(2024, 4, 1), QTime(8, 0), Qt::UTC);
    const QUuid id = QUuid::createUuid();
    const LegacyValue blobId = id.toRfc4122();

    // An empty body wins over the older text column.
    LegacyNoteRow row{blobId, std::monostate{}, QString(), QStringLiteral("old words here")};
    auto note = mapLegacyNoteRow(row, now);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->id, id);
    EXPECT_EQ(note->body, QString());
    EXPECT_EQ(note->title, QStringLiteral("Untitled Note"));
    EXPECT_EQ(note->createdAt, now);
    EXPECT_EQ(note->updatedAt, now);
    EXPECT_EQ(note->lastConfidence, 1.0f);
    EXPECT_EQ(note->lastEngineType, std::nullopt);

    // No body at all: the text column, trimmed; a title of spaces gives way to the first words.
    row = LegacyNoteRow{blobId, QStringLiteral("   "), std::monostate{}, QStringLiteral(" one two three four ")};
    row.timestamp = coreDataSeconds(stamp);
    note = mapLegacyNoteRow(row, now);
    EXPECT_EQ(note->body, QStringLiteral("one two three four"));
    EXPECT_EQ(note->title, QStringLiteral("one two three"));
    EXPECT_EQ(note->createdAt, stamp);
    EXPECT_EQ(note->updatedAt, stamp);

    // A title with surrounding spaces is kept exactly; dates, confidence, engine and model.
    row = LegacyNoteRow{blobId, QStringLiteral("  Spaced  "), QStringLiteral("body")};
    row.createdAt = coreDataSeconds(created);
    row.updatedAt = coreDataSeconds(updated);
    row.timestamp = coreDataSeconds(stamp);
    row.confidence = 0.5;
    row.engineType = QStringLiteral(" whisper\n");
    row.modelId = QStringLiteral(" large-v3 ");
    note = mapLegacyNoteRow(row, now);
    EXPECT_EQ(note->title, QStringLiteral("  Spaced  "));
    EXPECT_EQ(note->createdAt, created);
    EXPECT_EQ(note->updatedAt, updated);
    EXPECT_EQ(note->lastConfidence, 0.5f);
    EXPECT_EQ(note->lastEngineType, EngineType::whisper);
    EXPECT_EQ(note->lastModelId, QStringLiteral("large-v3"));

    row.engineType = QStringLiteral("appleSpeech");
    EXPECT_EQ(mapLegacyNoteRow(row, now)->lastModelId, std::nullopt);
    row.engineType = QStringLiteral("Whisper");
    EXPECT_EQ(mapLegacyNoteRow(row, now)->lastEngineType, std::nullopt);
    EXPECT_EQ(mapLegacyNoteRow(row, now)->lastModelId, QStringLiteral("large-v3"));
    row.confidence = QStringLiteral("0.3");  // not a number: the default
    EXPECT_EQ(mapLegacyNoteRow(row, now)->lastConfidence, 1.0f);

    // Identifiers: text UUIDs count; anything else skips the row.
    row.id = id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(mapLegacyNoteRow(row, now)->id, id);
    for (const LegacyValue& bad : {LegacyValue(QStringLiteral("not-a-uuid")), LegacyValue(QByteArray("short")),
                                   LegacyValue(qint64(7)), LegacyValue(std::monostate{})}) {
        row.id = bad;
        EXPECT_FALSE(mapLegacyNoteRow(row, now));
    }
}

TEST_F(LegacyMigrationTest, MigratesEveryNoteOnceIncludingRowsStillInTheLog)
{
    const QDateTime base(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), dup = QUuid::createUuid();
    {
        LegacyDatabase legacy(legacyPath);
        legacy.add({uuidBytes(a), QStringLiteral("First"), QStringLiteral("alpha"), {}, coreDataSeconds(base),
                    coreDataSeconds(base.addDays(3)), {}, 0.75, QStringLiteral("appleSpeech"), QStringLiteral("x")});
        legacy.add({QStringLiteral("not a uuid"), QStringLiteral("Skipped"), QStringLiteral("skipped")});
        legacy.holdRowsInLog();
        legacy.add({b.toString(QUuid::WithoutBraces), {}, {}, QStringLiteral("older text column"),
                    {}, {}, coreDataSeconds(base.addDays(1))});
        // Two rows with one identifier: the newer is written first, the older overwrites it but
        // the note keeps the first one's creation date.
        legacy.add({uuidBytes(dup), QStringLiteral("Newer"), QStringLiteral("newer"), {}, coreDataSeconds(base),
                    coreDataSeconds(base.addDays(5))});
        legacy.add({uuidBytes(dup), QStringLiteral("Older"), QStringLiteral("older"), {},
                    coreDataSeconds(base.addDays(-9)), coreDataSeconds(base.addDays(2)), {}, 0.5,
                    QStringLiteral("whisper"), QStringLiteral("base")});
        EXPECT_GT(QFileInfo(legacyPath + QStringLiteral("-wal")).size(), 0);
        const QByteArray mainFile = fileBytes(legacyPath);

        auto store = start(legacyPath);  // while the old writer still holds its log
        EXPECT_FALSE(store->persistenceErrorMessage());
        EXPECT_EQ(fileBytes(legacyPath), mainFile);
        EXPECT_TRUE(settings->boolean(kFlag));
        EXPECT_EQ(migratedLines(), QStringList{QStringLiteral("Migrated 4 legacy Core Data notes into SQLite")});

        ASSERT_EQ(store->notes().size(), 3);
        const NoteData first = *store->findNote(a);
        EXPECT_EQ(first.title, QStringLiteral("First"));
        EXPECT_EQ(first.updatedAt, base.addDays(3));
        EXPECT_EQ(first.lastEngineType, EngineType::appleSpeech);
        EXPECT_EQ(first.lastModelId, std::nullopt);
        EXPECT_EQ(first.lastConfidence, 0.75f);
        const NoteData fromText = *store->findNote(b);
        EXPECT_EQ(fromText.body, QStringLiteral("older text column"));
        EXPECT_EQ(fromText.title, QStringLiteral("older text column"));
        EXPECT_EQ(fromText.createdAt, base.addDays(1));
        const NoteData merged = *store->findNote(dup);
        EXPECT_EQ(merged.title, QStringLiteral("Older"));
        EXPECT_EQ(merged.body, QStringLiteral("older"));
        EXPECT_EQ(merged.createdAt, base);
        EXPECT_EQ(merged.updatedAt, base.addDays(2));
        EXPECT_EQ(merged.lastModelId, QStringLiteral("base"));
        EXPECT_EQ(store->notes().first().id, a);
    }
    // A second start leaves the notes alone, even after the user changed one.
    auto store = start(legacyPath);
    store->updateNote(a, QStringLiteral("Edited"), QStringLiteral("edited"), data_texts::noteNotUpdated());
    store = start(legacyPath);
    EXPECT_EQ(store->findNote(a)->title, QStringLiteral("Edited"));
    EXPECT_EQ(migratedLines().size(), 1);
}

TEST_F(LegacyMigrationTest, ALegacyNoteOverwritesTheStoredCopyButNotItsCreationDate)
{
    const QUuid id = QUuid::createUuid();
    const QDateTime legacyDate(QDate(2024, 2, 2), QTime(2, 2), Qt::UTC);
    PersistentNoteData existing;
    existing.id = id;
    existing.title = QStringLiteral("Current");
    existing.body = QStringLiteral("current");
    existing.createdAt = clock.now.addDays(-1);
    existing.updatedAt = clock.now;
    start(std::nullopt);
    otherWriter(storePath, *settings)->upsertNote(existing);
    {
        LegacyDatabase legacy(legacyPath);
        legacy.add({uuidBytes(id), QStringLiteral("Legacy"), QStringLiteral("legacy"), {},
                    coreDataSeconds(legacyDate), coreDataSeconds(legacyDate)});
    }
    auto store = start(legacyPath);
    const NoteData note = *store->findNote(id);
    EXPECT_EQ(note.title, QStringLiteral("Legacy"));
    EXPECT_EQ(note.body, QStringLiteral("legacy"));
    EXPECT_EQ(note.updatedAt, legacyDate);
    EXPECT_EQ(note.createdAt, existing.createdAt);
}

TEST_F(LegacyMigrationTest, WhenTheMigrationRuns)
{
    // No file: done for good, silently; a file appearing later is never read.
    auto store = start(legacyPath);
    EXPECT_TRUE(settings->boolean(kFlag));
    EXPECT_TRUE(migratedLines().isEmpty());
    {
        LegacyDatabase legacy(legacyPath);
        legacy.add({uuidBytes(QUuid::createUuid()), QStringLiteral("Late"), QStringLiteral("late")});
    }
    store = start(legacyPath);
    EXPECT_TRUE(store->notes().isEmpty());

    // The flag set: not even a damaged file is opened.
    ASSERT_TRUE(writeFile(legacyPath, QByteArray("garbage").repeated(100)));
    store = start(legacyPath);
    EXPECT_FALSE(store->persistenceErrorMessage());

    // Neither a legacy path nor the default location: nothing read, the flag untouched.
    settings->remove(kFlag);
    store = start(std::nullopt);
    EXPECT_FALSE(settings->hasStoredValue(kFlag));
    EXPECT_FALSE(store->persistenceErrorMessage());
}

TEST_F(LegacyMigrationTest, AnEmptyDatabaseCountsAsMigrated)
{
    { LegacyDatabase legacy(legacyPath); }
    start(legacyPath);
    EXPECT_TRUE(settings->boolean(kFlag));
    EXPECT_EQ(migratedLines(), QStringList{QStringLiteral("Migrated 0 legacy Core Data notes into SQLite")});
}

TEST_F(LegacyMigrationTest, TheDefaultLocationLooksInTheDataFolder)
{
    ScopedEnv env("XDG_DATA_HOME", dir.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/Murmo")));
    const QUuid id = QUuid::createUuid();
    {
        LegacyDatabase legacy(defaultLegacyDatabasePath());
        legacy.add({uuidBytes(id), QStringLiteral("Found"), QStringLiteral("found")});
    }
    TranscriptionStore store(TranscriptionStore::StoreLocation::defaultLocation(), *settings, std::nullopt, kFlag,
                             clock.function());
    EXPECT_TRUE(store.findNote(id));
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/Murmo/notes.store")));
}

TEST_F(LegacyMigrationTest, AnUnreadableDatabaseIsReportedAndTriedAgainNextTime)
{
    const QByteArray garbage = QByteArray("not a database at all ").repeated(100);
    const QString notNotes = dir.filePath(QStringLiteral("other.sqlite"));
    {
        SQLite::Database other(nativePath(notNotes), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE unrelated (x)");
    }
    for (const QString& path : {legacyPath, notNotes}) {
        if (path == legacyPath) {
            ASSERT_TRUE(writeFile(legacyPath, garbage));
        }
        output.clear();
        const QByteArray before = fileBytes(path);
        auto store = start(path);
        ASSERT_TRUE(store->persistenceErrorMessage());
        EXPECT_TRUE(store->persistenceErrorMessage()->startsWith(QStringLiteral("Unable to migrate legacy notes: ")));
        EXPECT_EQ(output.lines().filter(QStringLiteral("Failed to migrate legacy Core Data notes: ")).size(), 1);
        EXPECT_FALSE(settings->hasStoredValue(kFlag));
        EXPECT_EQ(fileBytes(path), before);
    }
}

TEST_F(LegacyMigrationTest, AFailedWriteMigratesNothingAndTheNextStartMigratesEverything)
{
    start(std::nullopt);  // creates the store file
    injectWriteFailure(storePath);
    {
        LegacyDatabase legacy(legacyPath);
        for (int i = 0; i < 3; ++i)
            legacy.add({uuidBytes(QUuid::createUuid()), QStringLiteral("T%1").arg(i), QStringLiteral("b")});
    }
    auto store = start(legacyPath);
    EXPECT_TRUE(store->persistenceErrorMessage()->startsWith(QStringLiteral("Unable to migrate legacy notes: ")));
    EXPECT_EQ(recordCount(storePath), 0);
    EXPECT_FALSE(settings->hasStoredValue(kFlag));

    store.reset();
    removeWriteFailure(storePath);
    store = start(legacyPath);
    EXPECT_EQ(store->notes().size(), 3);
    EXPECT_TRUE(settings->boolean(kFlag));
}

}  // namespace
