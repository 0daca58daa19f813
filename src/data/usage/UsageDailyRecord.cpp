#include "data/usage/UsageDailyRecord.h"

#include "data/usage/UsageTextCounting.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace murmo {

namespace {

const QString kDefaultSourceId = QStringLiteral("macos_app");

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 kReferenceDateMsecs = 978307200000LL;
// Far beyond any real day, small enough that milliseconds stay exact in a double.
constexpr double kLargestReferenceSeconds = 1e12;

}  // namespace

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

double saturatingAdd(double a, double b)
{
    const double sum = a + b;
    if (std::isfinite(sum) || !std::isfinite(a) || !std::isfinite(b))
        return sum;
    return sum > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
}

void UsageDailyRecord::applySession(qint64 words, qint64 characters, const QString& sourceId,
                                    const std::optional<QString>& displayName,
                                    const std::optional<QString>& engineName, double duration)
{
    // An infinite duration would make the record impossible to store, and the whole day's
    // history with it; it adds no time, like a negative or NaN one.
    const double seconds = std::isfinite(duration) && duration >= 0 ? duration : 0.0;
    QString id = trimmedWhitespace(sourceId);
    if (id.isEmpty())
        id = kDefaultSourceId;

    totalWords = saturatingAdd(totalWords, words);
    totalCharacters = saturatingAdd(totalCharacters, characters);
    sessionCount = saturatingAdd(sessionCount, qint64(1));
    dictationDuration = saturatingAdd(dictationDuration, seconds);

    wordsBySource[id] = saturatingAdd(wordsBySource[id], words);
    sessionsBySource[id] = saturatingAdd(sessionsBySource[id], qint64(1));
    durationBySource[id] = saturatingAdd(durationBySource[id], seconds);

    if (displayName) {
        QString name = trimmedWhitespace(*displayName);
        if (!name.isEmpty())
            sourceDisplayNames[id] = name;
    }
    if (engineName && !trimmedWhitespace(*engineName).isEmpty())
        wordsByEngine[*engineName] = saturatingAdd(wordsByEngine[*engineName], words);
}

void UsageDailyRecord::applySession(qint64 words, qint64 characters, UsageTrackingSource source,
                                    const std::optional<QString>& engineName, double duration)
{
    applySession(words, characters, usage_tracking_source::rawValue(source),
                 usage_tracking_source::fallbackDisplayName(source), engineName, duration);
}

QString makeDayKey(const QDate& date)
{
    int year = 0, month = 0, day = 0;
    if (date.isValid())
        date.getDate(&year, &month, &day);
    return QString::asprintf("%04d-%02d-%02d", year, month, day);
}

QString makeDayKey(const QDateTime& instant, const UsageCalendar& calendar)
{
    return makeDayKey(calendar.dateOf(instant));
}

namespace usage_records {

double secondsSinceReferenceDate(const QDateTime& instant)
{
    return static_cast<double>(instant.toMSecsSinceEpoch() - kReferenceDateMsecs) / 1000.0;
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::abs(seconds) > kLargestReferenceSeconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + kReferenceDateMsecs, Qt::UTC);
}

namespace {

using Json = nlohmann::json;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

Json mapToJson(const QMap<QString, qint64>& map)
{
    Json object = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        object[toUtf8(it.key())] = static_cast<std::int64_t>(it.value());
    return object;
}

Json mapToJson(const QMap<QString, double>& map)
{
    Json object = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        object[toUtf8(it.key())] = it.value();
    return object;
}

Json mapToJson(const QMap<QString, QString>& map)
{
    Json object = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        object[toUtf8(it.key())] = toUtf8(it.value());
    return object;
}

bool allFinite(const UsageDailyRecord& record)
{
    if (!record.dayStart.isValid() || !std::isfinite(record.dictationDuration))
        return false;
    return std::all_of(record.durationBySource.begin(), record.durationBySource.end(),
                       [](double seconds) { return std::isfinite(seconds); });
}

// Typed reads of one member; false means the member has the wrong type. A whole number written
// with a fraction part ("12.0") is still an integer.
bool readInteger(const Json& value, qint64* out)
{
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        *out = value.get<std::int64_t>();
        return true;
    }
    if (value.is_number_unsigned()) {
        const std::uint64_t n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return false;
        *out = static_cast<qint64>(n);
        return true;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is the first double past the range of qint64.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return false;
        *out = static_cast<qint64>(d);
        return true;
    }
    return false;
}

bool readNumber(const Json& value, double* out)
{
    if (!value.is_number())
        return false;
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return false;
    *out = d;
    return true;
}

bool readString(const Json& value, QString* out)
{
    if (!value.is_string())
        return false;
    *out = fromUtf8(value.get_ref<const std::string&>());
    return true;
}

const Json* member(const Json& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool isAbsent(const Json* value)
{
    return !value || value->is_null();
}

template <typename Value, typename Reader>
bool readOptionalMap(const Json& object, const char* name, QMap<QString, Value>* out, Reader read)
{
    const Json* value = member(object, name);
    if (isAbsent(value))
        return true;
    if (!value->is_object())
        return false;
    for (auto it = value->begin(); it != value->end(); ++it) {
        Value v{};
        if (!read(it.value(), &v))
            return false;
        out->insert(fromUtf8(it.key()), v);
    }
    return true;
}

std::optional<UsageDailyRecord> readRecord(const Json& object)
{
    if (!object.is_object())
        return std::nullopt;
    const Json* dayKey = member(object, "dayKey");
    const Json* dayStart = member(object, "dayStart");
    const Json* totalWords = member(object, "totalWords");
    const Json* sessionCount = member(object, "sessionCount");
    const Json* dictationDuration = member(object, "dictationDuration");
    if (!dayKey || !dayStart || !totalWords || !sessionCount || !dictationDuration)
        return std::nullopt;

    UsageDailyRecord record;
    double dayStartSeconds = 0;
    if (!readString(*dayKey, &record.dayKey) || !readNumber(*dayStart, &dayStartSeconds) ||
        !readInteger(*totalWords, &record.totalWords) || !readInteger(*sessionCount, &record.sessionCount) ||
        !readNumber(*dictationDuration, &record.dictationDuration))
        return std::nullopt;
    auto start = dateFromReferenceSeconds(dayStartSeconds);
    if (!start)
        return std::nullopt;
    record.dayStart = *start;

    const Json* characters = member(object, "totalCharacters");
    if (!isAbsent(characters) && !readInteger(*characters, &record.totalCharacters))
        return std::nullopt;

    if (!readOptionalMap(object, "wordsBySource", &record.wordsBySource, readInteger) ||
        !readOptionalMap(object, "sessionsBySource", &record.sessionsBySource, readInteger) ||
        !readOptionalMap(object, "durationBySource", &record.durationBySource, readNumber) ||
        !readOptionalMap(object, "sourceDisplayNames", &record.sourceDisplayNames, readString) ||
        !readOptionalMap(object, "wordsByEngine", &record.wordsByEngine, readInteger))
        return std::nullopt;
    return record;
}

}  // namespace

std::optional<QByteArray> encode(const QList<UsageDailyRecord>& records)
{
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(static_cast<size_t>(records.size()));
    for (const UsageDailyRecord& record : records) {
        // JSON has no NaN or infinity, and an encoder that wrote null instead would leave a list
        // that no longer reads.
        if (!allFinite(record))
            return std::nullopt;
        array.push_back(Json{
            {"dayKey", toUtf8(record.dayKey)},
            {"dayStart", secondsSinceReferenceDate(record.dayStart)},
            {"totalWords", static_cast<std::int64_t>(record.totalWords)},
            {"totalCharacters", static_cast<std::int64_t>(record.totalCharacters)},
            {"sessionCount", static_cast<std::int64_t>(record.sessionCount)},
            {"dictationDuration", record.dictationDuration},
            {"wordsBySource", mapToJson(record.wordsBySource)},
            {"sessionsBySource", mapToJson(record.sessionsBySource)},
            {"durationBySource", mapToJson(record.durationBySource)},
            {"sourceDisplayNames", mapToJson(record.sourceDisplayNames)},
            {"wordsByEngine", mapToJson(record.wordsByEngine)},
        });
    }
    const std::string text = array.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<QList<UsageDailyRecord>> decode(const QByteArray& json)
{
    const Json document = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_array())
        return std::nullopt;
    QList<UsageDailyRecord> records;
    records.reserve(static_cast<qsizetype>(document.size()));
    for (const Json& value : document) {
        auto record = readRecord(value);
        if (!record)
            return std::nullopt;
        fillInSourceMaps(*record);
        records.append(std::move(*record));
    }
    return records;
}

void fillInSourceMaps(UsageDailyRecord& record)
{
    // QMap keeps its keys in ascending order, so firstKey() is the smallest.
    QString fallback = kDefaultSourceId;
    if (!record.wordsBySource.isEmpty())
        fallback = record.wordsBySource.firstKey();
    else if (!record.sessionsBySource.isEmpty())
        fallback = record.sessionsBySource.firstKey();
    else if (!record.durationBySource.isEmpty())
        fallback = record.durationBySource.firstKey();
    else if (!record.sourceDisplayNames.isEmpty())
        fallback = record.sourceDisplayNames.firstKey();

    if (record.wordsBySource.isEmpty() && record.totalWords >= 1)
        record.wordsBySource.insert(fallback, record.totalWords);
    if (record.sessionsBySource.isEmpty() && record.sessionCount >= 1)
        record.sessionsBySource.insert(fallback, record.sessionCount);
    if (record.durationBySource.isEmpty() && record.dictationDuration > 0)
        record.durationBySource.insert(fallback, record.dictationDuration);
}

}  // namespace usage_records

}  // namespace murmo
