#include "NotesTestSupport.h"

#include "core/SettingsStore.h"
#include "data/notes/NotesDatabase.h"
#include "data/notes/NotesPersistenceError.h"
#include "data/notes/NotesStorageConfiguration.h"
#include "data/notes/NotesStore.h"
#include "data/notes/NoteTitles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <sys/stat.h>

using namespace murmo;
using namespace murmo::test;

namespace {

class NotesStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("notes.store"));
        open();
    }

    void open()
    {
        store.reset();
        store = std::make_unique<NotesStore>(NotesDatabase::openFile(path), *settings, QStringLiteral("activeNoteID"),
                                             [this](const QString& line) { log.append(line); }, clock.function());
    }

    PersistentNoteData dictate(const QString& text)
    {
        return *store->appendTranscription(text, QStringLiteral("whisper"), QStringLiteral("base"), std::nullopt, 0.8f);
    }

    QString activeKey() const { return settings->string(QStringLiteral("activeNoteID")); }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    NotesTestClock clock;
    QStringList log;
    std::unique_ptr<NotesStore> store;
};

TEST_F(NotesStoreTest, DictationsAppendToTheActiveNoteAndAnAutomaticTitleFollows)
{
    const PersistentNoteData empty = store->createNote(std::nullopt, QString(), std::nullopt, std::nullopt, 1.0f);
    EXPECT_EQ(empty.title, QStringLiteral("Untitled note"));
    EXPECT_EQ(store->activeNoteID(), empty.id);

    clock.advanceSeconds(5);
    dictate(QStringLiteral("  first part\n"));
    clock.advanceSeconds(5);
    const PersistentNoteData note = dictate(QStringLiteral("second part here"));
    EXPECT_EQ(note.id, empty.id);
    EXPECT_EQ(note.body, QStringLiteral("first part\nsecond part here"));
    EXPECT_EQ(note.title, QStringLiteral("first part second"));
    EXPECT_EQ(note.createdAt, empty.createdAt);
    EXPECT_EQ(note.updatedAt, clock.now);
    EXPECT_EQ(note.lastEngineTypeRaw, QStringLiteral("whisper"));
    EXPECT_EQ(note.lastModelID, QStringLiteral("base"));
    EXPECT_EQ(store->fetchAllNotes(), std::vector<PersistentNoteData>{note});
}

TEST_F(NotesStoreTest, ATypedTitleIsKeptWhenDictating)
{
    const PersistentNoteData note = dictate(QStringLiteral("alpha beta gamma delta"));
    store->updateNote(note.id, QStringLiteral("My list"), note.body);
    EXPECT_EQ(dictate(QStringLiteral("epsilon")).title, QStringLiteral("My list"));
}

TEST_F(NotesStoreTest, DictationWithoutAUsableActiveNoteStartsANewOne)
{
    EXPECT_FALSE(store->appendTranscription(QStringLiteral(" \n\t "), QStringLiteral("whisper"), std::nullopt,
                                            std::nullopt, 1.0f));
    EXPECT_TRUE(store->fetchAllNotes().empty());
    EXPECT_FALSE(settings->hasStoredValue(QStringLiteral("activeNoteID")));

    const PersistentNoteData first = dictate(QStringLiteral("one"));
    store->deleteNote(first.id);
    settings->setString(QStringLiteral("activeNoteID"), NotesStore::activeNoteText(first.id));

    const PersistentNoteData second = dictate(QStringLiteral("two"));
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(activeKey(), NotesStore::activeNoteText(second.id));
    EXPECT_EQ(activeKey().size(), 36);
    EXPECT_EQ(activeKey(), activeKey().toUpper());
}

TEST_F(NotesStoreTest, CreateNoteTitles)
{
    struct Case {
        std::optional<QString> title;
        QString body;
        QString expectedTitle;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral(" buy milk and eggs "), QStringLiteral("buy milk and")},
        {QStringLiteral("   "), QStringLiteral("buy milk and eggs"), QStringLiteral("buy milk and")},
        {QStringLiteral(" Groceries "), QStringLiteral("buy milk"), QStringLiteral("Groceries")},
        {std::nullopt, QString(), QStringLiteral("Untitled note")},
    };
    for (const Case& c : cases) {
        const PersistentNoteData note =
            store->createNote(c.title, c.body, QStringLiteral("  "), QStringLiteral(" m "), 0.5f);
        EXPECT_EQ(note.title, c.expectedTitle);
        EXPECT_EQ(note.body, trimmedNoteText(c.body));
        EXPECT_EQ(note.lastEngineTypeRaw, std::nullopt);
        EXPECT_EQ(note.lastModelID, QStringLiteral("m"));
        EXPECT_EQ(store->fetchNote(note.id), note);
    }
}

TEST_F(NotesStoreTest, UpdateNoteWithOnlyWhitespaceLeavesAnEmptyUntitledNote)
{
    const PersistentNoteData note = dictate(QStringLiteral("hello there friend"));
    store->updateNote(note.id, note.title, QStringLiteral(" \n "));
    const PersistentNoteData updated = *store->fetchNote(note.id);
    EXPECT_EQ(updated.body, QString());
    EXPECT_EQ(updated.title, QStringLiteral("Untitled note"));
    EXPECT_EQ(updated.lastConfidence, 0.8f);
    EXPECT_EQ(updated.lastEngineTypeRaw, QStringLiteral("whisper"));

    store->updateNote(QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("y"));  // no such note: no error
}

TEST_F(NotesStoreTest, AnEditedNotesAutomaticTitleFollowsItsBodyHoweverLongTheOldBody)
{
    // Longer than the beginning of the old body that a save reads to know its automatic title.
    const QString filler = QStringLiteral("word ").repeated(5000);
    struct Case {
        const char* name;
        std::optional<QString> title;
        QString oldBody;
        QString expectedTitle;
    };
    const Case cases[] = {
        {"a short body", std::nullopt, QStringLiteral("alpha beta gamma delta"), QStringLiteral("one two three")},
        {"a long body", std::nullopt, QStringLiteral("alpha beta gamma ") + filler, QStringLiteral("one two three")},
        {"a title the user typed", QStringLiteral("Shopping"), QStringLiteral("alpha beta gamma ") + filler,
         QStringLiteral("Shopping")},
        {"a first word longer than that beginning", std::nullopt,
         QString(20000, QLatin1Char('x')) + QStringLiteral(" beta gamma ") + filler, QStringLiteral("one two three")},
        {"a word cut there inside a character", std::nullopt,
         QStringLiteral("alpha beta ") + QString(9000, QChar(0x00E9)) + QStringLiteral(" rest ") + filler,
         QStringLiteral("one two three")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PersistentNoteData note = store->createNote(c.title, c.oldBody, std::nullopt, std::nullopt, 1.0f);
        clock.advanceSeconds(5);
        // As the window saves an edit: the title as it was, the new body.
        const std::optional<PersistentNoteData> saved =
            store->updateNote(note.id, note.title, QStringLiteral(" one two three four\n"));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->title, c.expectedTitle);
        EXPECT_EQ(saved->body, QStringLiteral("one two three four"));
        EXPECT_EQ(saved->updatedAt, clock.now);
        EXPECT_EQ(saved->createdAt, note.createdAt);
        EXPECT_EQ(store->fetchNote(note.id), saved) << "what is returned is what is stored";
    }
    EXPECT_FALSE(store->updateNote(QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("y")));
}

TEST_F(NotesStoreTest, ALongNoteKeepsACharacterThatStraddlesTheWritesPieces)
{
    // A long text is converted for the file a piece at a time: a character of two UTF-16 units
    // may fall across two pieces, anywhere in the first megabyte.
    const QString emoji = QStringLiteral("\U0001F600");
    QString body;
    for (int end = 1024; end <= 1024 * 1024; end *= 2) {
        body += QString(end - 1 - body.size(), QLatin1Char('a'));
        body += emoji;
    }
    const PersistentNoteData note = store->createNote(std::nullopt, body, std::nullopt, std::nullopt, 1.0f);
    EXPECT_EQ(store->fetchNote(note.id)->body, body);
    const QString edited = body + QStringLiteral(" end");
    store->updateNote(note.id, note.title, edited);
    EXPECT_EQ(store->fetchNote(note.id)->body, edited);
}

TEST_F(NotesStoreTest, GeneratedTitlesNeverReplaceATypedTitle)
{
    const PersistentNoteData note = dictate(QStringLiteral("call the bank tomorrow"));
    const QString source = note.body;
    dictate(QStringLiteral("and the dentist"));  // the body grew after the title was requested
    const auto retitled = store->updateGeneratedTitle(note.id, QStringLiteral(" Bank call "), source);
    ASSERT_TRUE(retitled);
    EXPECT_EQ(retitled->title, QStringLiteral("Bank call"));

    store->updateNote(note.id, QStringLiteral("Mine"), retitled->body);
    EXPECT_FALSE(store->updateGeneratedTitle(note.id, QStringLiteral("Generated"), retitled->body));
    EXPECT_FALSE(store->updateGeneratedTitle(note.id, QStringLiteral("  "), retitled->body));
    EXPECT_FALSE(store->updateGeneratedTitle(QUuid::createUuid(), QStringLiteral("x"), QString()));
    EXPECT_EQ(store->fetchNote(note.id)->title, QStringLiteral("Mine"));
}

TEST_F(NotesStoreTest, RecordsSharingAnIdCollapseToTheNewestForGood)
{
    PersistentNoteData note = dictate(QStringLiteral("original text"));
    {
        // A second record with the same id, written as an older copy.
        SQLite::Database db(nativePath(path), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO SharedNoteRecord SELECT id, 'old', 'old body', createdAt, updatedAt - 1000, "
                "lastConfidence, NULL, NULL FROM SharedNoteRecord");
    }
    EXPECT_EQ(recordCount(path), 2);
    EXPECT_EQ(store->fetchAllNotes(), std::vector<PersistentNoteData>{note});
    EXPECT_EQ(recordCount(path), 1);
}

TEST_F(NotesStoreTest, DeletingTheActiveNoteMovesTheMarkToTheNewestRemainingNote)
{
    std::vector<PersistentNoteData> notes;
    for (const char* text : {"one", "two", "three"}) {
        clock.advanceSeconds(60);
        notes.push_back(store->createNote(std::nullopt, QString::fromLatin1(text), std::nullopt, std::nullopt, 1));
    }
    store->setActiveNoteID(notes[1].id);
    store->deleteNote(notes[0].id);  // not active: the mark stays
    EXPECT_EQ(store->activeNoteID(), notes[1].id);
    store->deleteNote(notes[1].id);
    EXPECT_EQ(store->activeNoteID(), notes[2].id);
    store->deleteNote(notes[2].id);
    EXPECT_FALSE(settings->hasStoredValue(QStringLiteral("activeNoteID")));
}

TEST_F(NotesStoreTest, DeletingANoteRemovesEveryRecordOfIt)
{
    const PersistentNoteData note = dictate(QStringLiteral("to be deleted"));
    {
        SQLite::Database db(nativePath(path), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO SharedNoteRecord SELECT id, title, 'older copy', createdAt, updatedAt - 1000, "
                "lastConfidence, NULL, NULL FROM SharedNoteRecord");
    }
    store->deleteNote(note.id);
    EXPECT_TRUE(store->fetchAllNotes().empty());
}

TEST_F(NotesStoreTest, DeleteAllNotesClearsTheActiveNote)
{
    store->deleteAllNotes();  // empty store: no error
    dictate(QStringLiteral("a"));
    store->createNote(std::nullopt, QStringLiteral("b"), std::nullopt, std::nullopt, 1);
    store->deleteAllNotes();
    EXPECT_TRUE(store->fetchAllNotes().empty());
    EXPECT_FALSE(settings->hasStoredValue(QStringLiteral("activeNoteID")));
}

TEST_F(NotesStoreTest, EnsureValidActiveNoteRepairsAMissingOrUnparsableMark)
{
    settings->setString(QStringLiteral("activeNoteID"), QStringLiteral("not-a-uuid"));
    EXPECT_EQ(store->activeNoteID(), std::nullopt);
    store->ensureValidActiveNote();
    EXPECT_FALSE(settings->hasStoredValue(QStringLiteral("activeNoteID")));

    const PersistentNoteData older = store->createNote(std::nullopt, QStringLiteral("x"), std::nullopt, std::nullopt, 1);
    clock.advanceSeconds(1);
    const PersistentNoteData newer = store->createNote(std::nullopt, QStringLiteral("y"), std::nullopt, std::nullopt, 1);
    settings->setString(QStringLiteral("activeNoteID"), QStringLiteral("garbage"));
    store->ensureValidActiveNote();
    EXPECT_EQ(store->activeNoteID(), newer.id);
    store->setActiveNoteID(older.id);
    store->ensureValidActiveNote();
    EXPECT_EQ(store->activeNoteID(), older.id);
}

TEST_F(NotesStoreTest, UpsertKeepsTheStoredCreationDateAndTheActiveNote)
{
    const PersistentNoteData active = dictate(QStringLiteral("active one"));
    PersistentNoteData value;
    value.id = QUuid::createUuid();
    value.title = QStringLiteral(" Kept as is ");
    value.body = QStringLiteral(" body ");
    value.createdAt = clock.now.addDays(-3);
    value.updatedAt = clock.now.addDays(-2);
    value.lastConfidence = 0.25f;
    value.lastEngineTypeRaw = QStringLiteral(" appleSpeech ");
    value.lastModelID = QStringLiteral("  ");
    const PersistentNoteData inserted = store->upsertNote(value);
    EXPECT_EQ(inserted.title, value.title);
    EXPECT_EQ(inserted.body, value.body);
    EXPECT_EQ(inserted.lastEngineTypeRaw, QStringLiteral("appleSpeech"));
    EXPECT_EQ(inserted.lastModelID, std::nullopt);

    value.createdAt = clock.now.addDays(-100);
    value.body = QStringLiteral("changed");
    const PersistentNoteData updated = store->upsertNote(value);
    EXPECT_EQ(updated.createdAt, inserted.createdAt);
    EXPECT_EQ(updated.body, QStringLiteral("changed"));
    EXPECT_EQ(store->fetchNote(value.id), updated);
    EXPECT_EQ(store->activeNoteID(), active.id);
}

TEST_F(NotesStoreTest, AFailedSaveChangesNothing)
{
    const PersistentNoteData note = dictate(QStringLiteral("kept text"));
    const std::vector<PersistentNoteData> before = store->fetchAllNotes();
    injectWriteFailure(path);
    log.clear();

    EXPECT_THROW(store->createNote(std::nullopt, QStringLiteral("new"), std::nullopt, std::nullopt, 1),
                 NotesPersistenceError);
    EXPECT_THROW(dictate(QStringLiteral("more")), NotesPersistenceError);
    EXPECT_THROW(store->updateNote(note.id, QStringLiteral("t"), QStringLiteral("b")), NotesPersistenceError);
    EXPECT_THROW(store->deleteNote(note.id), NotesPersistenceError);
    EXPECT_THROW(store->deleteAllNotes(), NotesPersistenceError);
    PersistentNoteData other = note;
    other.id = QUuid::createUuid();
    EXPECT_THROW(store->upsertNotes({other, other}), NotesPersistenceError);

    EXPECT_EQ(store->fetchAllNotes(), before);
    EXPECT_EQ(store->activeNoteID(), note.id);
    ASSERT_EQ(log.size(), 6);
    for (const QString& line : log) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("NotesStore operation failed: "))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("injected failure"))) << line.toStdString();
    }

    removeWriteFailure(path);
    EXPECT_EQ(dictate(QStringLiteral("more")).body, QStringLiteral("kept text\nmore"));
}

TEST_F(NotesStoreTest, ANaNConfidenceIsStoredLikeAnyOther)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PersistentNoteData note =
        *store->appendTranscription(QStringLiteral("unsure"), QStringLiteral("whisper"), std::nullopt, std::nullopt, nan);
    EXPECT_TRUE(std::isnan(store->fetchNote(note.id)->lastConfidence));
    store->updateNote(note.id, note.title, QStringLiteral("edited"));
    EXPECT_TRUE(std::isnan(store->fetchNote(note.id)->lastConfidence));
    const PersistentNoteData created = store->createNote(std::nullopt, QStringLiteral("x"), std::nullopt, std::nullopt, nan);
    EXPECT_TRUE(std::isnan(store->fetchNote(created.id)->lastConfidence));
}

TEST_F(NotesStoreTest, NotesSurviveReopeningTheFile)
{
    const PersistentNoteData note = store->createNote(QStringLiteral("T"), QStringLiteral("body"), std::nullopt,
                                                      std::nullopt, 0.5f);
    open();
    const auto reopened = store->fetchNote(note.id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened, note);
    // Never-set optional attributes read back absent, not as empty strings.
    EXPECT_EQ(reopened->lastEngineTypeRaw, std::nullopt);
    EXPECT_EQ(reopened->lastModelID, std::nullopt);

    SQLite::Database db(nativePath(path), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), NotesDatabase::kSchemaVersion);
}

TEST_F(NotesStoreTest, SearchIgnoresLetterCase)
{
    dictate(QStringLiteral("the quarterly budget review"));
    store->createNote(QStringLiteral("Groceries"), QStringLiteral("milk"), std::nullopt, std::nullopt, 1);
    EXPECT_EQ(store->searchNotes(QStringLiteral(" BUDGET ")).size(), 1u);
    EXPECT_EQ(store->searchNotes(QStringLiteral("groc")).size(), 1u);
    EXPECT_EQ(store->searchNotes(QStringLiteral("  ")).size(), 2u);
    EXPECT_TRUE(store->searchNotes(QStringLiteral("nothing")).empty());
}

TEST(NotesDatabaseTest, AFileThatCannotBeOpenedIsLeftExactlyAsItWas)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray newer;
    {
        const QString path = dir.filePath(QStringLiteral("newer.store"));
        {
            SQLite::Database db(nativePath(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE TABLE SharedNoteRecord (id BLOB); PRAGMA user_version = 99");
        }
        newer = fileBytes(path);
        QFile::remove(path);
    }
    const Case cases[] = {
        {"garbage", QByteArray("These are not the notes you are looking for.\n").repeated(200)},
        {"newer schema", newer},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("notes.store"));
        ASSERT_TRUE(writeFile(path, c.bytes));
        try {
            NotesDatabase::openFile(path);
            ADD_FAILURE() << c.name << " opened";
        } catch (const NotesPersistenceError& e) {
            EXPECT_FALSE(e.localizedDescription().isEmpty());
        }
        EXPECT_EQ(fileBytes(path), c.bytes) << c.name;
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal"))) << c.name;
        QFile::remove(path);
    }
}

// A store reached through a link (the user keeps the notes elsewhere) was made by SQLite with
// its own mode, 0644: readable by every user of the machine. Wherever the links lead, the store
// and the files beside it are the user's alone.
TEST(NotesDatabaseTest, AStoreThroughALinkIsTheUsersAloneWhereItLands)
{
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    struct Case {
        const char* what;
        std::function<QString(const QDir&)> arrange;  // links notes.store, returns where it leads
    };
    const Case cases[] = {
        {"a link to a store not made yet",
         [](const QDir& dir) {
             QFile::link(dir.filePath("elsewhere/notes.store"), dir.filePath("notes.store"));
             return dir.filePath("elsewhere/notes.store");
         }},
        {"relative links, one to the next",
         [](const QDir& dir) {
             QFile::link("hop.store", dir.filePath("notes.store"));
             QFile::link("elsewhere/../elsewhere/real.store", dir.filePath("hop.store"));
             return dir.filePath("elsewhere/real.store");
         }},
        {"a link to a store an earlier version made readable by everyone",
         [](const QDir& dir) {
             const QString target = dir.filePath("elsewhere/old.store");
             NotesDatabase::openFile(target);
             ::chmod(QFile::encodeName(target).constData(), 0644);
             QFile::link(target, dir.filePath("notes.store"));
             return target;
         }},
    };
    const mode_t umaskBefore = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temporary;
        const QDir dir(temporary.path());
        ASSERT_TRUE(dir.mkpath("elsewhere"));
        const QString lands = c.arrange(dir);
        const QString link = dir.filePath("notes.store");
        {
            auto settings = SettingsStore::inMemory();
            NotesStore store(NotesDatabase::openFile(link), *settings, QStringLiteral("activeNoteID"), {});
            store.createNote(std::nullopt, QStringLiteral("private words"), std::nullopt, std::nullopt, 1.0f);
            for (const QString& path : {lands, lands + "-wal", lands + "-shm"}) {
                SCOPED_TRACE(path.toStdString());
                EXPECT_EQ(modeOf(path), 0600);
            }
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(link + "-wal"));
    }
    ::umask(umaskBefore);
}

TEST(NotesStorageConfigurationTest, TheDesktopStoreLivesInTheDataFolder)
{
    QTemporaryDir dir;
    ScopedEnv env("XDG_DATA_HOME", dir.path().toUtf8());
    const QString expected = dir.path() + QStringLiteral("/Murmo/notes.store");
    EXPECT_EQ(NotesStorageConfiguration::desktopStoreURL(), expected);
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/Murmo")).exists());
    EXPECT_EQ(NotesStorageConfiguration::desktopStoreURL(), expected);  // an existing folder is fine
    EXPECT_FALSE(QFile::exists(expected));
}

TEST(NotesStorageConfigurationTest, AnInMemoryContainerStartsEmpty)
{
    auto settings = SettingsStore::inMemory();
    {
        NotesStore store(NotesStorageConfiguration::makeInMemoryContainer(), *settings, QStringLiteral("k"), {});
        store.createNote(std::nullopt, QStringLiteral("x"), std::nullopt, std::nullopt, 1);
        EXPECT_EQ(store.fetchAllNotes().size(), 1u);
    }
    NotesStore store(NotesStorageConfiguration::makeInMemoryContainer(), *settings, QStringLiteral("k"), {});
    EXPECT_TRUE(store.fetchAllNotes().empty());
}

}  // namespace
