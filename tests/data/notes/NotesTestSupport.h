#pragma once

#include "core/Diagnostics.h"
#include "core/SettingsKeys.h"
#include "data/notes/NotesStore.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <QtGlobal>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::test {

// Virtual wall-clock time for notes.
struct NotesTestClock {
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);

    NotesClock function()
    {
        return [this] { return now; };
    }
    void advanceSeconds(qint64 s) { now = now.addSecs(s); }
};

// Collects the lines printed on standard output while it lives.
class OutputCapture {
public:
    OutputCapture()
    {
        diag::setOutputSink([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            lines_.append(QString::fromStdString(text));
        });
    }
    ~OutputCapture() { diag::setOutputSink(nullptr); }

    QStringList lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

inline std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Another writer of a store file, as a second program is: what it writes reaches a
// TranscriptionStore's published notes at their next reload. For notes stored exactly as a test
// needs them (dates in the past, untrimmed texts), which the application never writes itself.
inline std::unique_ptr<NotesStore> otherWriter(const QString& storePath, SettingsStore& settings)
{
    return std::make_unique<NotesStore>(NotesDatabase::openFile(storePath), settings,
                                        settings_keys::activeNoteID.key(), [](const QString&) {});
}

// Makes every write to the notes table of the store file fail, through a second connection
// (the store sees the new schema at its next statement).
inline void injectWriteFailure(const QString& storePath)
{
    SQLite::Database db(nativePath(storePath), SQLite::OPEN_READWRITE);
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
        db.exec(std::string("CREATE TRIGGER injected_") + event + " BEFORE " + event
                + " ON SharedNoteRecord BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    }
}

inline void removeWriteFailure(const QString& storePath)
{
    SQLite::Database db(nativePath(storePath), SQLite::OPEN_READWRITE);
    for (const char* event : {"INSERT", "UPDATE", "DELETE"})
        db.exec(std::string("DROP TRIGGER IF EXISTS injected_") + event);
}

inline int recordCount(const QString& storePath)
{
    SQLite::Database db(nativePath(storePath), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM SharedNoteRecord").getInt();
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A notes file whose first page is sound and whose middle is garbage, as a bad disk sector or a
// torn copy leaves it: SQLite opens it, and only reading every page shows the damage.
inline void writeStoreDamagedInTheMiddle(const QString& path)
{
    {
        SQLite::Database db(nativePath(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE SharedNoteRecord (id BLOB NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, "
                "createdAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL, lastConfidence REAL, "
                "lastEngineTypeRaw TEXT, lastModelID TEXT)");
        db.exec("PRAGMA user_version = 1");
        SQLite::Statement insert(db, "INSERT INTO SharedNoteRecord VALUES (randomblob(16), 'Note', ?, 0, 0, 1, NULL, NULL)");
        for (int i = 0; i < 200; ++i) {
            insert.bind(1, std::string(500, char('a' + i % 26)));
            insert.exec();
            insert.reset();
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    const qint64 pages = file.size() / 4096;
    file.seek((pages / 2) * 4096);
    file.write(QByteArray(4096, '\xa5'));
}

}  // namespace murmo::test
