#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace murmo {

// A failure of the notes database. The localized description is the sentence shown to the
// user; the full description adds what a developer needs (the SQLite code, the file).
class NotesPersistenceError : public std::exception {
public:
    NotesPersistenceError(QString localizedDescription, QString fullDescription, int code = 0);

    const QString& localizedDescription() const { return localized_; }
    const QString& fullDescription() const { return full_; }
    // The SQLite extended result code, or 0 when the failure did not come from SQLite.
    int code() const { return code_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString localized_;
    QString full_;
    int code_;
    QByteArray what_;
};

}  // namespace murmo
