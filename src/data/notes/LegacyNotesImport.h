#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>
#include <vector>

namespace murmo {

// A JSON file of notes written by earlier versions, in either of its two shapes: a bare array
// of note objects, or an object whose "notes" holds that array. Every member may be absent or
// null; several fields have an older alternative key.
struct LegacyNotePayload {
    std::optional<QUuid> id;
    std::optional<QString> title;
    std::optional<QString> body;
    std::optional<QString> text;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> timestamp;
    std::optional<float> lastConfidence;
    std::optional<float> confidence;
    std::optional<QString> lastEngineTypeRaw;  // "lastEngineTypeRaw", then "engineType"
    std::optional<QString> engineTypeRaw;
    std::optional<QString> lastModelID;  // "lastModelID", then "lastModelId"
    std::optional<QString> modelID;      // "modelID", then "modelId"

    bool operator==(const LegacyNotePayload&) const = default;
};

// The file could not be read as notes: malformed JSON, a value of the wrong type, an
// identifier that is no UUID, or a date in neither supported form. Nothing has been written.
class LegacyNotesDecodingError : public std::exception {
public:
    explicit LegacyNotesDecodingError(QString description);
    const QString& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString description_;
    QByteArray utf8_;
};

// Decodes the file's bytes. A bare array is tried first; when that fails the bytes are read as
// the object shape, and that attempt's error is the one thrown.
std::vector<LegacyNotePayload> decodeLegacyNotes(const QByteArray& bytes);

// RFC 3339 date-time ("1970-01-01T00:01:00Z", "…T01:01:00+01:00", "…T00:01:00.500Z"), in UTC.
// Anything else, including a date alone or an impossible day or time, gives nothing.
std::optional<QDateTime> parseInternetDateTime(QStringView text);

// The file operations the import needs; tests substitute failures.
class NotesImportFileManager {
public:
    virtual ~NotesImportFileManager() = default;
    virtual bool fileExists(const QString& path) const;
    // Throws NotesPersistenceError when the file cannot be read.
    virtual QByteArray readFile(const QString& path) const;
    // Throws NotesPersistenceError when the file cannot be removed.
    virtual void removeFile(const QString& path) const;

    static NotesImportFileManager& standard();
};

}  // namespace murmo
