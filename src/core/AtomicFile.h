#pragma once

#include <QByteArray>
#include <QString>

namespace murmo::atomic_file {

struct Options {
    // Permission bits of a file made anew (the umask applies); a file replaced keeps its own.
    int newFileMode = 0666;
    // A symbolic link at the path is kept and its target replaced, as a settings file kept in a
    // dotfiles repository needs; false replaces the link itself.
    bool followLink = true;
};

// Replaces the file at `path` with `bytes` so that a reader, a crash or a full disk leaves either
// the old file or the new one, never a part or nothing. The bytes go to a hidden temporary file
// beside it; it replaces the old file only after every write succeeded, its size is the size
// asked for and it reached the disk (fsync); the folder is synced after the rename. Anything
// else returns false with the system's reason in *error and leaves the old file exactly as it
// was, with no temporary file behind. (QSaveFile is not used: Qt 6.4's commit() reports success
// after a flush that failed, and renames a truncated file over the old one.)
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr, const Options& options = {});

}  // namespace murmo::atomic_file
