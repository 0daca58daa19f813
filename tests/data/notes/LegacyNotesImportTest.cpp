#include "NotesTestSupport.h"

#include "core/SettingsStore.h"
#include "data/notes/LegacyNotesImport.h"
#include "data/notes/NotesDatabase.h"
#include "data/notes/NotesPersistenceError.h"
#include "data/notes/NotesStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace murmo;
using namespace murmo::test;

namespace {

const QString kId = QStringLiteral("6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f");

QDateTime utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// --- Dates -----------------------------------------------------------------------------------

TEST(LegacyNotesImportDates, InternetDateTimeForms)
{
    struct Case {
        const char* text;
        std::optional<qint64> ms;
    };
    const Case cases[] = {
        {"1970-01-01T00:01:00Z", 60'000},
        {"1970-01-01T01:01:00+01:00", 60'000},
        {"1969-12-31T23:01:00-01:00", 60'000},
        {"1970-01-01T00:01:00.500Z", 60'500},
        {"1970-01-01T00:01:00.5Z", 60'500},
        {"1970-01-01t00:01:00z", 60'000},
        {"2024-02-29T12:00:00Z", 1'709'208'000'000},
        {"2016-12-31T23:59:60Z", 1'483'228'800'000},  // leap second: the next minute's first second
        {"1970-01-02", std::nullopt},
        {"1970-01-01 00:01:00Z", std::nullopt},
        {"1970-01-01T00:01:00", std::nullopt},
        {"1970-01-01T00:01:00+0100", std::nullopt},
        {"1970-01-01T00:01:00.Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:60:00Z", std::nullopt},
        {"2024-01-01T00:00:00+24:00", std::nullopt},
        {"2024-01-01T00:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QDateTime> parsed = parseInternetDateTime(QString::fromLatin1(c.text));
        ASSERT_EQ(parsed.has_value(), c.ms.has_value()) << c.text;
        if (c.ms) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), *c.ms) << c.text;
        }
    }
}

// --- Decoding --------------------------------------------------------------------------------

TEST(LegacyNotesImportDecoding, BothShapesDecodeTheSameNotes)
{
    const QByteArray notes = R"([{"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f","body":"Hello","createdAt":60},
                                 {"text":"Second","timestamp":"1970-01-01T00:01:00Z"}])";
    const auto bare = decodeLegacyNotes(notes);
    const auto wrapped = decodeLegacyNotes(R"({"version":2,"notes":)" + notes + "}");
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare, wrapped);
    EXPECT_EQ(bare[0].id, QUuid::fromString(kId));
    EXPECT_EQ(bare[0].createdAt, utc(60'000));
    EXPECT_EQ(bare[1].timestamp, utc(60'000));
}

TEST(LegacyNotesImportDecoding, AlternativeKeys)
{
    struct Case {
        const char* json;
        std::optional<QString> engine;
        std::optional<QString> engineRaw;
        std::optional<QString> lastModel;
        std::optional<QString> model;
    };
    const Case cases[] = {
        {R"({"lastEngineTypeRaw":"whisper","engineType":"appleSpeech"})", "whisper", std::nullopt, std::nullopt, std::nullopt},
        {R"({"engineType":"appleSpeech","engineTypeRaw":"whisper"})", "appleSpeech", "whisper", std::nullopt, std::nullopt},
        {R"({"lastEngineTypeRaw":null,"engineType":"whisper"})", "whisper", std::nullopt, std::nullopt, std::nullopt},
        {R"({"modelId":"tiny"})", std::nullopt, std::nullopt, std::nullopt, "tiny"},
        {R"({"lastModelId":"base","modelID":"tiny"})", std::nullopt, std::nullopt, "base", "tiny"},
        {R"({"lastModelID":"small","lastModelId":"base"})", std::nullopt, std::nullopt, "small", std::nullopt},
        {R"({"modelID":"small","modelId":"base"})", std::nullopt, std::nullopt, std::nullopt, "small"},
    };
    for (const Case& c : cases) {
        const auto decoded = decodeLegacyNotes(QByteArray("[") + c.json + "]");
        ASSERT_EQ(decoded.size(), 1u) << c.json;
        EXPECT_EQ(decoded[0].lastEngineTypeRaw, c.engine) << c.json;
        EXPECT_EQ(decoded[0].engineTypeRaw, c.engineRaw) << c.json;
        EXPECT_EQ(decoded[0].lastModelID, c.lastModel) << c.json;
        EXPECT_EQ(decoded[0].modelID, c.model) << c.json;
    }
}

TEST(LegacyNotesImportDecoding, BadFilesFailWithTheirReason)
{
    struct Case {
        const char* json;
        const char* descriptionPart;
    };
    const Case cases[] = {
        {R"({"notes":[{"createdAt":"1970-01-02"}]})", "Unsupported legacy date format: 1970-01-02"},
        // An array whose element fails reports why it is no object with "notes".
        {R"([{"createdAt":"1970-01-02"}])", "not an object with \"notes\""},
        {R"({"notes":[{"id":"6f1c0d1e2b3a4c5d8e9f0a1b2c3d4e5f"}]})", "is not a UUID"},
        {R"({"notes":[{"id":"{6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f}"}]})", "is not a UUID"},
        {R"({"notes":[{"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5g"}]})", "is not a UUID"},
        {R"({"notes":[{"id":42}]})", "is not text"},
        {R"({"notes":[{"title":7}]})", "is not text"},
        {R"({"notes":[{"confidence":"high"}]})", "is not a number"},
        {R"({"notes":[{"lastConfidence":true}]})", "is not a number"},
        {R"({"notes":[{"updatedAt":true}]})", "is not a date"},
        {R"({"notes":[{"engineType":1}]})", "is not text"},
        {R"({"notes":[3]})", "is not an object"},
        {R"({"items":[]})", "has no \"notes\""},
        {R"({"notes":{}})", "is not a list"},
        {R"("notes")", "not an object with \"notes\""},
        {R"([{"body":"unterminated")", "not valid JSON"},
        {R"([{"createdAt":1e400}])", "not valid JSON"},
    };
    for (const Case& c : cases) {
        try {
            decodeLegacyNotes(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const LegacyNotesDecodingError& e) {
            EXPECT_TRUE(e.localizedDescription().contains(QString::fromUtf8(c.descriptionPart)))
                << c.json << " -> " << e.localizedDescription().toStdString();
        }
    }
}

TEST(LegacyNotesImportDecoding, NullsAreAbsentAndUnknownKeysIgnored)
{
    const auto decoded = decodeLegacyNotes(R"([{"id":null,"title":null,"body":null,"createdAt":null,"extra":[1,2]}])");
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], LegacyNotePayload{});
}

// --- Importing into the store ----------------------------------------------------------------

class FailingRemoval final : public NotesImportFileManager {
public:
    void removeFile(const QString&) const override
    {
        throw NotesPersistenceError(QStringLiteral("The legacy notes file could not be removed: denied"),
                                    QStringLiteral("remove: denied"));
    }
};

class LegacyNotesImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storePath = dir.filePath(QStringLiteral("notes.store"));
        file = dir.filePath(QStringLiteral("notes.json"));
        store = std::make_unique<NotesStore>(NotesDatabase::openFile(storePath), *settings, QStringLiteral("activeNoteID"),
                                             [this](const QString& line) { log.append(line); }, clock.function());
    }

    void import(const QByteArray& json, bool deleteAfter = false)
    {
        ASSERT_TRUE(writeFile(file, json));
        store->importLegacyNotes(file, deleteAfter);
    }

    QTemporaryDir dir;
    QString storePath;
    QString file;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    NotesTestClock clock;
    QStringList log;
    std::unique_ptr<NotesStore> store;
};

TEST_F(LegacyNotesImportTest, MissingFileDoesNothing)
{
    EXPECT_NO_THROW(store->importLegacyNotes(dir.filePath(QStringLiteral("absent.json")), true));
    EXPECT_TRUE(store->fetchAllNotes().empty());
}

TEST_F(LegacyNotesImportTest, FieldsFollowTheirFallbacks)
{
    import(R"([{"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f","title":"  Plan  ","body":"  body text \n",
                "text":"ignored","createdAt":60,"updatedAt":"1970-01-01T00:02:00.250Z","confidence":0.5,
                "lastEngineTypeRaw":"   ","engineTypeRaw":"whisper","modelId":" tiny "}])");
    const auto note = store->fetchNote(QUuid::fromString(kId));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, QStringLiteral("Plan"));
    EXPECT_EQ(note->body, QStringLiteral("body text"));
    EXPECT_EQ(note->createdAt, utc(60'000));
    EXPECT_EQ(note->updatedAt, utc(120'250));
    EXPECT_FLOAT_EQ(note->lastConfidence, 0.5f);
    // Present but blank: no engine, and the other key is not consulted.
    EXPECT_EQ(note->lastEngineTypeRaw, std::nullopt);
    EXPECT_EQ(note->lastModelID, QStringLiteral("tiny"));
}

TEST_F(LegacyNotesImportTest, DefaultsForAbsentFields)
{
    import(R"([{"text":"one two three four"}, {"body":"", "text":"not used"}, {"body":"x","timestamp":3600}])");
    const auto notes = store->fetchAllNotes();
    ASSERT_EQ(notes.size(), 3u);
    for (const auto& note : notes) {
        if (note.body == QStringLiteral("one two three four")) {
            EXPECT_EQ(note.title, QStringLiteral("one two three"));
            EXPECT_EQ(note.createdAt, clock.now);
            EXPECT_EQ(note.updatedAt, clock.now);
            EXPECT_FLOAT_EQ(note.lastConfidence, 1.0f);
        } else if (note.body.isEmpty()) {
            EXPECT_EQ(note.title, QStringLiteral("Untitled note"));
        } else {
            EXPECT_EQ(note.createdAt, utc(3'600'000));
            EXPECT_EQ(note.updatedAt, utc(3'600'000));
        }
    }
    EXPECT_FALSE(store->activeNoteID());
}

TEST_F(LegacyNotesImportTest, ReimportOverwritesByIdAndKeepsCreatedAt)
{
    import(R"([{"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f","body":"first","createdAt":60,"updatedAt":60},
               {"body":"no id"}])");
    import(R"([{"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f","body":"second","createdAt":90,"updatedAt":120,
                "lastEngineTypeRaw":"whisper"},
               {"body":"no id"}])");
    const auto note = store->fetchNote(QUuid::fromString(kId));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->body, QStringLiteral("second"));
    EXPECT_EQ(note->createdAt, utc(60'000));
    EXPECT_EQ(note->updatedAt, utc(120'000));
    EXPECT_EQ(note->lastEngineTypeRaw, QStringLiteral("whisper"));
    // A note without an id is a new note at every import.
    EXPECT_EQ(store->fetchAllNotes().size(), 3u);
}

TEST_F(LegacyNotesImportTest, NoteChangedLaterThanTheCopyIsKept)
{
    const PersistentNoteData edited = store->upsertNote({{QUuid::fromString(kId), QStringLiteral("Edited"),
                                                          QStringLiteral("edited since"), utc(60'000), utc(500'000), 0.9f},
                                                         std::nullopt,
                                                         std::nullopt});
    import(R"([{"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f","body":"old copy","updatedAt":120}])");
    EXPECT_EQ(store->fetchNote(edited.id), edited);
}

TEST_F(LegacyNotesImportTest, DuplicateEntriesOfOneFileMakeOneNote)
{
    // With an id the newest copy wins whatever the order; identical id-less entries are one note.
    import(R"([{"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f","body":"newer","updatedAt":200},
               {"id":"6f1c0d1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f","body":"older","updatedAt":100},
               {"body":"same","timestamp":50},
               {"body":"same","timestamp":50},
               {"body":"same","timestamp":51}])");
    const auto notes = store->fetchAllNotes();
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_EQ(store->fetchNote(QUuid::fromString(kId))->body, QStringLiteral("newer"));
}

TEST_F(LegacyNotesImportTest, DecodingErrorWritesNothingAndKeepsTheFile)
{
    EXPECT_THROW(import(R"([{"body":"fine"},{"body":"bad","createdAt":"1970-01-02"}])", true), LegacyNotesDecodingError);
    EXPECT_TRUE(store->fetchAllNotes().empty());
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(LegacyNotesImportTest, FileIsRemovedOnlyAfterEveryNoteWasWritten)
{
    import(R"({"notes":[{"body":"kept"}]})", true);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(store->fetchAllNotes().size(), 1u);

    ASSERT_TRUE(writeFile(file, R"([{"body":"a"},{"body":"b"}])"));
    injectWriteFailure(storePath);
    EXPECT_THROW(store->importLegacyNotes(file, true), NotesPersistenceError);
    EXPECT_TRUE(QFile::exists(file));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("NotesStore operation failed: ")));
    removeWriteFailure(storePath);

    // A failed removal is thrown after all notes were written.
    log.clear();
    FailingRemoval failing;
    EXPECT_THROW(store->importLegacyNotes(file, true, failing), NotesPersistenceError);
    EXPECT_EQ(store->fetchAllNotes().size(), 3u);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(LegacyNotesImportTest, NotesBeforeAFailingNoteStayWritten)
{
    {
        SQLite::Database db(nativePath(storePath), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER fail_c BEFORE INSERT ON SharedNoteRecord WHEN NEW.body = 'c' "
                "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    }
    ASSERT_TRUE(writeFile(file, R"([{"body":"a"},{"body":"b"},{"body":"c"},{"body":"d"}])"));
    EXPECT_THROW(store->importLegacyNotes(file, true), NotesPersistenceError);
    QStringList bodies;
    for (const auto& note : store->fetchAllNotes())
        bodies << note.body;
    bodies.sort();
    EXPECT_EQ(bodies, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(log.size(), 1);
    EXPECT_TRUE(QFile::exists(file));
}

}  // namespace
