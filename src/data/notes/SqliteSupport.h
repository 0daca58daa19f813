#pragma once

// SQLite helpers shared by the notes code of this folder (SQLiteCpp stays private to it).

#include "data/notes/NotesPersistenceError.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <string>

#include <optional>

namespace murmo::sqlite_support {

// A user-facing error for a SQLite failure on `what` (a file path, or a short description).
NotesPersistenceError translate(const SQLite::Exception& e, const QString& what);

inline QString columnText(const SQLite::Column& column)
{
    // The pointer first, then its length: SQLite computes the length for the form last asked.
    const char* data = static_cast<const char*>(column.getBlob());
    const int bytes = column.getBytes();
    return QString::fromUtf8(data, bytes);
}

inline std::optional<QString> optionalText(const SQLite::Column& column)
{
    if (column.isNull())
        return std::nullopt;
    return columnText(column);
}

// A note's text in UTF-8 for bindLongText, converted a piece at a time into a string reserved
// for all of it: sizing the string for the longest possible text would first fill three bytes
// per character with zeros, which cost a long note more than the conversion.
inline std::string utf8(const QString& text)
{
    constexpr qsizetype piece = 16 * 1024;
    std::string bytes;
    // Only the bytes written are touched: the rest of a long reservation costs no memory.
    bytes.reserve(static_cast<std::size_t>(text.size()) * 3);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char buffer[piece * 3];
    for (qsizetype at = 0; at < text.size(); at += piece) {
        const char* end = encoder.appendToBuffer(buffer, QStringView(text).mid(at, piece));
        bytes.append(buffer, static_cast<std::size_t>(end - buffer));
    }
    return bytes;
}

// Binds text that SQLite does not copy: `utf8` must live until the statement has run. A long
// note's text is then converted once and copied once less, on the main thread.
inline void bindLongText(SQLite::Statement& statement, int index, const std::string& utf8)
{
    statement.bindNoCopy(index, utf8);
}

inline void bindText(SQLite::Statement& statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    statement.bind(index, std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

inline void bindOptionalText(SQLite::Statement& statement, int index, const std::optional<QString>& text)
{
    if (text)
        bindText(statement, index, *text);
    else
        statement.bind(index);
}

}  // namespace murmo::sqlite_support
