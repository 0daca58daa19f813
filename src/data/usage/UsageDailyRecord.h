#pragma once

#include "data/usage/UsageCalendar.h"
#include "data/usage/UsageTrackingSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace murmo {

// One calendar day of dictation, split by where the text went (the source id: a raw
// UsageTrackingSource value, optionally followed by ":" and the receiving application's id) and,
// for words, by recognition engine. A plain value; its identity is `dayKey`.
struct UsageDailyRecord {
    QString dayKey;
    QDateTime dayStart;  // the start of the day in the calendar used when the record was made
    qint64 totalWords = 0;
    qint64 totalCharacters = 0;
    qint64 sessionCount = 0;
    double dictationDuration = 0.0;  // seconds
    QMap<QString, qint64> wordsBySource;
    QMap<QString, qint64> sessionsBySource;
    QMap<QString, double> durationBySource;
    QMap<QString, QString> sourceDisplayNames;
    QMap<QString, qint64> wordsByEngine;  // keyed by the engine's raw value as given

    UsageDailyRecord() = default;
    UsageDailyRecord(QString key, QDateTime start) : dayKey(std::move(key)), dayStart(std::move(start)) {}

    const QString& id() const { return dayKey; }

    // Adds one dictation. A negative, NaN or infinite duration adds no time but the session
    // still counts. An id that is blank after trimming is stored as "macos_app"; a blank display
    // name keeps the source's earlier name; a blank engine name adds no engine entry, and a
    // non-blank one is keyed exactly as given.
    void applySession(qint64 words, qint64 characters, const QString& sourceId,
                      const std::optional<QString>& displayName, const std::optional<QString>& engineName,
                      double duration);
    // Records under the source's raw value with its fallback display name.
    void applySession(qint64 words, qint64 characters, UsageTrackingSource source,
                      const std::optional<QString>& engineName, double duration);

    bool operator==(const UsageDailyRecord&) const = default;
};

// "YYYY-MM-DD" of the instant's date in the calendar; an invalid instant gives "0000-00-00".
QString makeDayKey(const QDateTime& instant, const UsageCalendar& calendar);
QString makeDayKey(const QDate& date);

// Stored records come from a file anything could have written: counts near the limits add up
// to the limit instead of wrapping into nonsense (for integers, undefined behaviour), so every
// figure the dashboard derives stays finite.
qint64 saturatingAdd(qint64 a, qint64 b);
double saturatingAdd(double a, double b);

// The stored form: a compact UTF-8 JSON array of eleven-member objects, dates as seconds since
// 2001-01-01 00:00:00 UTC.
namespace usage_records {

// Seconds since 2001-01-01 00:00:00 UTC, and back (none for a value outside the dates Murmo can
// represent or a non-finite one).
double secondsSinceReferenceDate(const QDateTime& instant);
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

// None when a record holds a number that is not finite: JSON cannot say it, and writing null in
// its place would make the whole stored list unreadable.
std::optional<QByteArray> encode(const QList<UsageDailyRecord>& records);

// None when the text is not a JSON array of records: a record lacking a required member, or any
// member of the wrong type, makes the whole list unreadable. Records come back in stored order,
// with the per-source maps filled in for records written before those maps existed.
std::optional<QList<UsageDailyRecord>> decode(const QByteArray& json);

// Gives a record that carries only totals per-source maps under its one known source.
void fillInSourceMaps(UsageDailyRecord& record);

}  // namespace usage_records

}  // namespace murmo
