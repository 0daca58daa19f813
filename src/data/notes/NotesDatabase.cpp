#include "data/notes/NotesDatabase.h"

#include "core/AppPaths.h"
#include "data/DataTexts.h"
#include "data/notes/SqliteSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo {

namespace sqlite_support {

NotesPersistenceError translate(const SQLite::Exception& e, const QString& what)
{
    const int extended = e.getExtendedErrorCode();
    const int primary = extended & 0xff;
    const QString detail = QString::fromUtf8(e.what());
    QString sentence;
    switch (primary) {
    case SQLITE_FULL:
        sentence = data_texts::diskFull();
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        sentence = data_texts::notAllowedToWrite(what);
        break;
    case SQLITE_CANTOPEN:
        sentence = data_texts::cannotOpen(what);
        break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        sentence = data_texts::damaged(what);
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        sentence = data_texts::inUse(what);
        break;
    case SQLITE_IOERR:
        sentence = data_texts::readWriteFailed(what);
        break;
    case SQLITE_NOMEM:
        sentence = data_texts::outOfMemory();
        break;
    default:
        sentence = data_texts::otherProblem(what);
        break;
    }
    QString localized = sentence + QStringLiteral(" (") + detail + QLatin1Char(')');
    QString full = QStringLiteral("SQLite error %1 (%2): %3; %4")
                       .arg(extended)
                       .arg(QString::fromUtf8(sqlite3_errstr(extended)), detail, what);
    return NotesPersistenceError(std::move(localized), std::move(full), extended);
}

}  // namespace sqlite_support

namespace {

// Opening waits longer for another program that holds the store: a start that gave up would run
// on memory for the whole session. Once open, every call runs on the main thread, which keeps
// answering (the keys, the windows, D-Bus) only when it never waits behind such a program: even
// a wait of a few milliseconds sleeps several times, and each sleep overshoots on a busy machine.
// A write the store refuses is tried again later instead (a dictation waits in
// TranscriptionStore and WaitingTranscriptionSaver retries it soon, an edit stays pending in the
// window), and reads are never held up in WAL mode.
constexpr int kOpenBusyTimeoutMs = 2000;
constexpr int kBusyTimeoutMs = 0;

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS SharedNoteRecord (
    id BLOB NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    createdAt INTEGER NOT NULL,
    updatedAt INTEGER NOT NULL,
    lastConfidence REAL,
    lastEngineTypeRaw TEXT,
    lastModelID TEXT
);
CREATE INDEX IF NOT EXISTS SharedNoteRecord_id ON SharedNoteRecord (id);
CREATE INDEX IF NOT EXISTS SharedNoteRecord_order ON SharedNoteRecord (updatedAt, createdAt);
)sql";

// id: the UUID's 16 bytes (RFC 4122 order), not unique: duplicates are collapsed when read.
// Dates: milliseconds since 1970-01-01 UTC. lastConfidence: NULL stands for NaN, which SQLite
// cannot store as a number.

}  // namespace

NotesDatabase::NotesDatabase(std::unique_ptr<SQLite::Database> db, QString path)
    : db_(std::move(db)), path_(std::move(path))
{
}

NotesDatabase::~NotesDatabase() = default;

namespace {

// Where a file opened at `path` lands: the path itself, or the end of the chain of links there,
// which may not exist yet. SQLite follows the links to open the store and puts its write-ahead
// log and shared memory beside the file they end at.
QByteArray landingPath(const QByteArray& path)
{
    QByteArray current = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit of links in a path
        struct stat info {};
        if (::lstat(current.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.constData(), target.data(), static_cast<size_t>(target.size()));
        if (length <= 0 || length >= target.size())
            return current;
        target.truncate(length);
        if (!target.startsWith('/'))
            target.prepend(current.left(current.lastIndexOf('/') + 1));
        current = target;
    }
    return current;
}

// The notes are the user's own words. A new store is made owner-only here, before SQLite makes
// it with its own mode (0644 less the umask): at the store's path, or where the links there lead
// (a store the user moved and linked back, not made yet). SQLite gives the WAL and shared-memory
// files it makes beside the store the store's own mode, so a store created owner-only keeps all
// three private; files an earlier version left readable by everyone are made private too.
void makeStoreFilesPrivate(const QString& path)
{
    const QByteArray store = landingPath(QFile::encodeName(path));
    const int fd = ::open(store.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"})
        paths::restrictToOwner(QFile::decodeName(store + suffix));
}

// Reads every page of the file and checks its structure, so that a file damaged in the middle
// (which the first page does not show) is found before anything is written into it. Throws
// SQLITE_CORRUPT's error otherwise.
void checkIntegrity(SQLite::Database& db, const QString& path)
{
    SQLite::Statement check(db, "PRAGMA quick_check(1)");
    const std::string answer = check.executeStep() ? check.getColumn(0).getString() : std::string("no answer");
    if (answer == "ok")
        return;
    const QString verdict = QString::fromStdString(answer).simplified();
    // Closing must not fold the write-ahead log into the damaged file either.
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    throw NotesPersistenceError(data_texts::damaged(path) + QStringLiteral(" (") + verdict + QLatin1Char(')'),
                                QStringLiteral("integrity check failed: %1; %2").arg(verdict, path), SQLITE_CORRUPT);
}

}  // namespace

std::shared_ptr<NotesDatabase> NotesDatabase::openFile(const QString& path)
{
    // SQLite opens a file of 0 bytes as a new, empty database, so a store truncated to nothing
    // (a failed copy or sync) showed no notes and no reason. It is left as it is and named,
    // unless its write-ahead log still holds what SQLite can read back.
    const QFileInfo existing(path);
    const QFileInfo log(path + QStringLiteral("-wal"));
    if (existing.exists() && existing.isFile() && existing.size() == 0 && !(log.exists() && log.size() > 0))
        throw NotesPersistenceError(data_texts::emptyStoreFile(path),
                                    QStringLiteral("the store file is empty (0 bytes); %1").arg(path), SQLITE_NOTADB);
    makeStoreFilesPrivate(path);
    std::unique_ptr<SQLite::Database> db;
    try {
        db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kOpenBusyTimeoutMs);
        // SQLite opens any file lazily; the first real statement is what finds out whether
        // it is a database at all. Nothing is written before these checks pass.
        db->exec("SELECT count(*) FROM sqlite_master");
        checkIntegrity(*db, path);
    } catch (const SQLite::Exception& e) {
        if (db)
            sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        throw sqlite_support::translate(e, path);
    }
    std::shared_ptr<NotesDatabase> database(new NotesDatabase(std::move(db), path));
    database->prepareSchema();
    try {
        database->db_->setBusyTimeout(kBusyTimeoutMs);
    } catch (const SQLite::Exception& e) {
        throw sqlite_support::translate(e, path);
    }
    return database;
}

std::shared_ptr<NotesDatabase> NotesDatabase::openInMemory()
{
    std::unique_ptr<SQLite::Database> db;
    try {
        db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    } catch (const SQLite::Exception& e) {
        throw sqlite_support::translate(e, QStringLiteral("in memory"));
    }
    std::shared_ptr<NotesDatabase> database(new NotesDatabase(std::move(db), QString()));
    database->prepareSchema();
    return database;
}

void NotesDatabase::prepareSchema()
{
    const QString what = isInMemory() ? QStringLiteral("in memory") : path_;
    try {
        const int version = db_->execAndGet("PRAGMA user_version").getInt();
        if (version > kSchemaVersion) {
            throw NotesPersistenceError(
                data_texts::newerVersion(what),
                QStringLiteral("schema version %1 is newer than %2; %3").arg(version).arg(kSchemaVersion).arg(what),
                0);
        }
        if (!isInMemory()) {
            // WAL keeps readers and the writer apart; full sync makes every committed save
            // survive a power loss.
            db_->exec("PRAGMA journal_mode=WAL");
            db_->exec("PRAGMA synchronous=FULL");
        }
        // Every reload reads every note: keep up to 32 MB of pages rather than reading them
        // from the file again each time.
        db_->exec("PRAGMA cache_size=-32768");
        if (version < kSchemaVersion) {
            SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
            db_->exec(kSchema);
            db_->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
            transaction.commit();
        }
    } catch (const SQLite::Exception& e) {
        throw sqlite_support::translate(e, what);
    }
}

}  // namespace murmo
