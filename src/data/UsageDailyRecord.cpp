#include "data/UsageDailyRecord.h"

#include "data/UsageTextCounting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace murmo {

namespace {

const QString kDefaultSourceId = QStringLiteral("macos_app");

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 kReferenceDateMsecs = 978307200000LL;
// Far beyond any real day, small enough that milliseconds stay exact in a double.
constexpr double kLargestReferenceSeconds = 1e12;

}  // namespace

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

    totalWords += words;
    totalCharacters += characters;
    sessionCount += 1;
    dictationDuration += seconds;

    wordsBySource[id] += words;
    sessionsBySource[id] += 1;
    durationBySource[id] += seconds;

    if (displayName) {
        QString name = trimmedWhitespace(*displayName);
        if (!name.isEmpty())
            sourceDisplayNames[id] = name;
    }
    if (engineName && !trimmedWhitespace(*engineName).isEmpty())
        wordsByEngine[*engineName] += words;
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

template <typename Value>
QJsonObject mapToJson(const QMap<QString, Value>& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonValue(it.value()));
    return object;
}

bool allFinite(const UsageDailyRecord& record)
{
    if (!record.dayStart.isValid() || !std::isfinite(record.dictationDuration))
        return false;
    return std::all_of(record.durationBySource.begin(), record.durationBySource.end(),
                       [](double seconds) { return std::isfinite(seconds); });
}

// Typed reads of one member; false means the member has the wrong type.
bool readInteger(const QJsonValue& value, qint64* out)
{
    if (!value.isDouble())
        return false;
    // toInteger() falls back to its argument for a fraction or a value outside qint64, so two
    // different fallbacks tell a real integer from a refused one.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return false;
    *out = a;
    return true;
}

bool readNumber(const QJsonValue& value, double* out)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return false;
    *out = value.toDouble();
    return true;
}

bool readString(const QJsonValue& value, QString* out)
{
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

template <typename Value, typename Reader>
bool readOptionalMap(const QJsonObject& object, const QString& member, QMap<QString, Value>* out, Reader read)
{
    const QJsonValue value = object.value(member);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject map = value.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        Value v{};
        if (!read(it.value(), &v))
            return false;
        out->insert(it.key(), v);
    }
    return true;
}

std::optional<UsageDailyRecord> readRecord(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    UsageDailyRecord record;
    double dayStartSeconds = 0;
    if (!readString(object.value(QLatin1String("dayKey")), &record.dayKey) ||
        !readNumber(object.value(QLatin1String("dayStart")), &dayStartSeconds) ||
        !readInteger(object.value(QLatin1String("totalWords")), &record.totalWords) ||
        !readInteger(object.value(QLatin1String("sessionCount")), &record.sessionCount) ||
        !readNumber(object.value(QLatin1String("dictationDuration")), &record.dictationDuration))
        return std::nullopt;
    auto dayStart = dateFromReferenceSeconds(dayStartSeconds);
    if (!dayStart)
        return std::nullopt;
    record.dayStart = *dayStart;

    const QJsonValue characters = object.value(QLatin1String("totalCharacters"));
    if (!characters.isUndefined() && !characters.isNull() && !readInteger(characters, &record.totalCharacters))
        return std::nullopt;

    if (!readOptionalMap(object, QStringLiteral("wordsBySource"), &record.wordsBySource, readInteger) ||
        !readOptionalMap(object, QStringLiteral("sessionsBySource"), &record.sessionsBySource, readInteger) ||
        !readOptionalMap(object, QStringLiteral("durationBySource"), &record.durationBySource, readNumber) ||
        !readOptionalMap(object, QStringLiteral("sourceDisplayNames"), &record.sourceDisplayNames, readString) ||
        !readOptionalMap(object, QStringLiteral("wordsByEngine"), &record.wordsByEngine, readInteger))
        return std::nullopt;
    return record;
}

}  // namespace

std::optional<QByteArray> encode(const QList<UsageDailyRecord>& records)
{
    QJsonArray array;
    for (const UsageDailyRecord& record : records) {
        if (!allFinite(record))
            return std::nullopt;
        array.append(QJsonObject{
            {QStringLiteral("dayKey"), record.dayKey},
            {QStringLiteral("dayStart"), secondsSinceReferenceDate(record.dayStart)},
            {QStringLiteral("totalWords"), record.totalWords},
            {QStringLiteral("totalCharacters"), record.totalCharacters},
            {QStringLiteral("sessionCount"), record.sessionCount},
            {QStringLiteral("dictationDuration"), record.dictationDuration},
            {QStringLiteral("wordsBySource"), mapToJson(record.wordsBySource)},
            {QStringLiteral("sessionsBySource"), mapToJson(record.sessionsBySource)},
            {QStringLiteral("durationBySource"), mapToJson(record.durationBySource)},
            {QStringLiteral("sourceDisplayNames"), mapToJson(record.sourceDisplayNames)},
            {QStringLiteral("wordsByEngine"), mapToJson(record.wordsByEngine)},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<UsageDailyRecord>> decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<UsageDailyRecord> records;
    const QJsonArray array = document.array();
    records.reserve(array.size());
    for (const QJsonValue& value : array) {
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
