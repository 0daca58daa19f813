#pragma once

#include <QString>

#include <memory>

namespace SQLite {
class Database;
}

namespace murmo {

// The notes container: one SQLite connection held for the store's life, on the file
// "notes.store" or in memory (a second in-memory connection would be a second, empty database).
// The file is in WAL mode with full sync, carries a schema version, and every save is one
// transaction (see NotesStore).
class NotesDatabase {
public:
    // The schema version this build writes; a file with a newer one is refused, never rewritten.
    static constexpr int kSchemaVersion = 1;

    // Opens or creates the store file at exactly `path`. Throws NotesPersistenceError when the
    // file cannot be opened, is not a notes database, or was written by a newer version; the
    // file is then left exactly as it was.
    static std::shared_ptr<NotesDatabase> openFile(const QString& path);
    // An empty store in memory. Throws NotesPersistenceError.
    static std::shared_ptr<NotesDatabase> openInMemory();

    ~NotesDatabase();
    NotesDatabase(const NotesDatabase&) = delete;
    NotesDatabase& operator=(const NotesDatabase&) = delete;

    bool isInMemory() const { return path_.isEmpty(); }
    // The store file, empty in memory.
    const QString& path() const { return path_; }

    SQLite::Database& connection() { return *db_; }

private:
    NotesDatabase(std::unique_ptr<SQLite::Database> db, QString path);
    void prepareSchema();

    std::unique_ptr<SQLite::Database> db_;
    QString path_;
};

}  // namespace murmo
