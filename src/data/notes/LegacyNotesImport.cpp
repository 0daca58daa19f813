#include "data/notes/LegacyNotesImport.h"

#include "data/DataTexts.h"
#include "data/notes/NotesPersistenceError.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace murmo {

namespace {

using nlohmann::json;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads exactly `count` digits at `pos`; nothing when any is missing.
std::optional<int> digits(QStringView text, qsizetype& pos, int count)
{
    if (pos + count > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    pos += count;
    return value;
}

bool expect(QStringView text, qsizetype& pos, char c)
{
    if (pos >= text.size() || text[pos] != QLatin1Char(c))
        return false;
    ++pos;
    return true;
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The note's place in the file as the user counts it, and the field's name as the file spells it.
int noteNumber(std::size_t index)
{
    return static_cast<int>(index + 1);
}

QString keyName(const char* key)
{
    return QString::fromLatin1(key);
}

std::optional<QString> decodeString(const json& note, const char* key, std::size_t index)
{
    const auto it = note.find(key);
    if (it == note.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw LegacyNotesDecodingError(data_texts::legacyValueNotText(noteNumber(index), keyName(key)));
    return QString::fromStdString(it->get<std::string>());
}

// The first key's value, or the second key's when the first is absent or null.
std::optional<QString> decodeString(const json& note, const char* key, const char* alternative, std::size_t index)
{
    if (std::optional<QString> value = decodeString(note, key, index))
        return value;
    return decodeString(note, alternative, index);
}

std::optional<float> decodeFloat(const json& note, const char* key, std::size_t index)
{
    const auto it = note.find(key);
    if (it == note.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        throw LegacyNotesDecodingError(data_texts::legacyValueNotNumber(noteNumber(index), keyName(key)));
    const double value = it->get<double>();
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        throw LegacyNotesDecodingError(data_texts::legacyValueTooLarge(noteNumber(index), keyName(key)));
    return static_cast<float>(value);
}

std::optional<QDateTime> decodeDate(const json& note, const char* key, std::size_t index)
{
    const auto it = note.find(key);
    if (it == note.end() || it->is_null())
        return std::nullopt;
    if (it->is_number()) {
        const double seconds = it->get<double>();
        const double ms = std::round(seconds * 1000.0);
        // Beyond what a date can hold (QDateTime's range is far wider than any real note).
        if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
            throw LegacyNotesDecodingError(data_texts::legacyValueNotUsableDate(noteNumber(index), keyName(key)));
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
    }
    if (!it->is_string())
        throw LegacyNotesDecodingError(data_texts::legacyValueNotDate(noteNumber(index), keyName(key)));
    const QString text = QString::fromStdString(it->get<std::string>());
    if (std::optional<QDateTime> date = parseInternetDateTime(text))
        return date;
    throw LegacyNotesDecodingError(data_texts::legacyDateFormatUnsupported(text));
}

LegacyNotePayload decodePayload(const json& note, std::size_t index)
{
    if (!note.is_object())
        throw LegacyNotesDecodingError(data_texts::legacyNoteNotObject(noteNumber(index)));
    LegacyNotePayload payload;
    if (std::optional<QString> id = decodeString(note, "id", index)) {
        // Only the 36-character 8-4-4-4-12 form, as the files were written.
        const QUuid uuid = id->size() == 36 ? QUuid::fromString(*id) : QUuid();
        if (uuid.isNull() && *id != QStringLiteral("00000000-0000-0000-0000-000000000000"))
            throw LegacyNotesDecodingError(data_texts::legacyIdNotUuid(noteNumber(index), *id));
        payload.id = uuid;
    }
    payload.title = decodeString(note, "title", index);
    payload.body = decodeString(note, "body", index);
    payload.text = decodeString(note, "text", index);
    payload.createdAt = decodeDate(note, "createdAt", index);
    payload.updatedAt = decodeDate(note, "updatedAt", index);
    payload.timestamp = decodeDate(note, "timestamp", index);
    payload.lastConfidence = decodeFloat(note, "lastConfidence", index);
    payload.confidence = decodeFloat(note, "confidence", index);
    payload.lastEngineTypeRaw = decodeString(note, "lastEngineTypeRaw", "engineType", index);
    payload.engineTypeRaw = decodeString(note, "engineTypeRaw", index);
    payload.lastModelID = decodeString(note, "lastModelID", "lastModelId", index);
    payload.modelID = decodeString(note, "modelID", "modelId", index);
    return payload;
}

std::vector<LegacyNotePayload> decodePayloads(const json& notes)
{
    std::vector<LegacyNotePayload> payloads;
    payloads.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
        payloads.push_back(decodePayload(notes[i], i));
    return payloads;
}

}  // namespace

LegacyNotesDecodingError::LegacyNotesDecodingError(QString description)
    : description_(std::move(description)), utf8_(description_.toUtf8())
{
}

std::optional<QDateTime> parseInternetDateTime(QStringView text)
{
    qsizetype pos = 0;
    const std::optional<int> year = digits(text, pos, 4);
    if (!year || !expect(text, pos, '-'))
        return std::nullopt;
    const std::optional<int> month = digits(text, pos, 2);
    if (!month || !expect(text, pos, '-'))
        return std::nullopt;
    const std::optional<int> day = digits(text, pos, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != QLatin1Char('T') && text[pos] != QLatin1Char('t')))
        return std::nullopt;
    ++pos;
    const std::optional<int> hour = digits(text, pos, 2);
    if (!hour || !expect(text, pos, ':'))
        return std::nullopt;
    const std::optional<int> minute = digits(text, pos, 2);
    if (!minute || !expect(text, pos, ':'))
        return std::nullopt;
    const std::optional<int> second = digits(text, pos, 2);
    // 60 is a leap second; it counts as the first second of the next minute.
    if (!second || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;

    qint64 fractionMs = 0;
    if (pos < text.size() && text[pos] == QLatin1Char('.')) {
        ++pos;
        const qsizetype start = pos;
        double fraction = 0.0;
        double scale = 0.1;
        while (pos < text.size() && isDigit(text[pos])) {
            fraction += (text[pos].unicode() - '0') * scale;
            scale /= 10.0;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
        fractionMs = static_cast<qint64>(std::llround(fraction * 1000.0));
    }

    if (pos >= text.size())
        return std::nullopt;
    qint64 offsetSeconds = 0;
    const QChar zone = text[pos];
    if (zone == QLatin1Char('Z') || zone == QLatin1Char('z')) {
        ++pos;
    } else if (zone == QLatin1Char('+') || zone == QLatin1Char('-')) {
        ++pos;
        const std::optional<int> offsetHours = digits(text, pos, 2);
        if (!offsetHours || !expect(text, pos, ':'))
            return std::nullopt;
        const std::optional<int> offsetMinutes = digits(text, pos, 2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (zone == QLatin1Char('-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    const qint64 days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const qint64 seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + fractionMs, Qt::UTC);
}

std::vector<LegacyNotePayload> decodeLegacyNotes(const QByteArray& bytes)
{
    json document;
    try {
        document = json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception& e) {
        // Malformed text, and also a number beyond what a double holds (out_of_range).
        throw LegacyNotesDecodingError(data_texts::legacyFileNotJson(QString::fromUtf8(e.what())));
    }
    if (document.is_array()) {
        try {
            return decodePayloads(document);
        } catch (const LegacyNotesDecodingError&) {
            // Falls through to the object shape, whose error is the one reported.
        }
    }
    if (!document.is_object())
        throw LegacyNotesDecodingError(
            data_texts::legacyFileNotObject(QString::fromUtf8(document.type_name())));
    const auto notes = document.find("notes");
    if (notes == document.end() || notes->is_null())
        throw LegacyNotesDecodingError(data_texts::legacyFileHasNoNotes());
    if (!notes->is_array())
        throw LegacyNotesDecodingError(data_texts::legacyNotesNotList());
    return decodePayloads(*notes);
}

bool NotesImportFileManager::fileExists(const QString& path) const
{
    return QFileInfo::exists(path);
}

QByteArray NotesImportFileManager::readFile(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw NotesPersistenceError(data_texts::legacyFileNotRead(file.errorString()),
                                    QStringLiteral("open(%1): %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw NotesPersistenceError(data_texts::legacyFileNotRead(file.errorString()),
                                    QStringLiteral("read(%1): %2").arg(path, file.errorString()));
    return bytes;
}

void NotesImportFileManager::removeFile(const QString& path) const
{
    QFile file(path);
    if (!file.remove())
        throw NotesPersistenceError(data_texts::legacyFileNotRemoved(file.errorString()),
                                    QStringLiteral("remove(%1): %2").arg(path, file.errorString()));
}

NotesImportFileManager& NotesImportFileManager::standard()
{
    static NotesImportFileManager manager;
    return manager;
}

}  // namespace murmo
