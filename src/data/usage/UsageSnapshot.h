#pragma once

#include "data/usage/UsageCalendar.h"
#include "data/usage/UsageDailyRecord.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace murmo {

// One row of the per-source breakdown.
struct UsageBreakdownItem {
    QString id;     // the source id
    QString title;  // the name to show
    qint64 words = 0;
    qint64 sessions = 0;
    double duration = 0.0;  // seconds

    bool operator==(const UsageBreakdownItem&) const = default;
};

// One calendar day of the activity list.
struct UsageActivityDay {
    QString dayKey;
    QDateTime dayStart;
    qint64 words = 0;

    bool operator==(const UsageActivityDay&) const = default;
};

// The usage tracker's published value: the daily records in ascending `dayStart` order, and the
// figures the dashboard shows, all computed from them alone.
class UsageSnapshot {
public:
    static constexpr double defaultTypingWordsPerMinute = 40.0;

    UsageSnapshot() = default;
    // Sorts the records by ascending day start (records of one instant keep their order).
    explicit UsageSnapshot(QList<UsageDailyRecord> records);

    const QList<UsageDailyRecord>& records() const { return records_; }

    qint64 totalWords() const;
    qint64 totalCharacters() const;
    qint64 totalSessions() const;
    double totalDictationDuration() const;
    // 0 without any dictation time.
    double wordsPerMinute() const;
    // The typing time of all words at the given speed minus the dictation time, in seconds;
    // never negative.
    double estimatedTimeSaved(double typingWordsPerMinute = defaultTypingWordsPerMinute) const;

    std::optional<UsageDailyRecord> recordForDay(const UsageCalendar& calendar, const QDateTime& date) const;
    // Words of the n calendar days ending with the reference date's day.
    qint64 wordsInLastDays(qint64 days, const UsageCalendar& calendar, const QDateTime& reference) const;
    // Consecutive days with words, ending with the reference day (0 when that day has none).
    qint64 currentStreak(const UsageCalendar& calendar, const QDateTime& reference) const;
    // The longest run of consecutive days with words.
    qint64 longestStreak(const UsageCalendar& calendar) const;
    // One entry per calendar day for the given number of weeks (at least one day), oldest first,
    // ending with the reference day; days without a record have 0 words.
    QList<UsageActivityDay> activityDays(qint64 weeks, const UsageCalendar& calendar, const QDateTime& reference) const;
    // One row per source that has words, most words first, then by title.
    QList<UsageBreakdownItem> sourceBreakdown() const;

    bool operator==(const UsageSnapshot&) const = default;

private:
    QList<UsageDailyRecord> records_;
};

namespace UsageDurationFormatter {
// "0m", "<1m", "45m", "2h", "1h 5m".
QString format(double seconds);
}  // namespace UsageDurationFormatter

}  // namespace murmo

Q_DECLARE_METATYPE(murmo::UsageSnapshot)
