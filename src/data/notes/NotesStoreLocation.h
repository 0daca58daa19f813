#pragma once

#include <QString>

namespace murmo {

// Where the notes store lives: a store file at exactly a given path, the desktop store file
// ($XDG_DATA_HOME/Murmo/notes.store), or memory only.
class NotesStoreLocation {
public:
    enum class Kind { url, defaultLocation, inMemory };

    static NotesStoreLocation url(QString path) { return NotesStoreLocation(Kind::url, std::move(path)); }
    static NotesStoreLocation defaultLocation() { return NotesStoreLocation(Kind::defaultLocation, {}); }
    static NotesStoreLocation inMemory() { return NotesStoreLocation(Kind::inMemory, {}); }

    Kind kind() const { return kind_; }
    // The file of a `url` location; empty otherwise.
    const QString& path() const { return path_; }

private:
    NotesStoreLocation(Kind kind, QString path) : kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    QString path_;
};

}  // namespace murmo
