#include "data/usage/UsageSnapshot.h"

#include "data/usage/UsageTrackingSource.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace murmo {

namespace {

// Ordinary string order over Unicode scalars, not the locale's collation: "Zed" before "apple".
bool scalarOrderLess(const QString& a, const QString& b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

}  // namespace

UsageSnapshot::UsageSnapshot(QList<UsageDailyRecord> records) : records_(std::move(records))
{
    std::stable_sort(records_.begin(), records_.end(),
                     [](const UsageDailyRecord& a, const UsageDailyRecord& b) { return a.dayStart < b.dayStart; });
}

namespace {

template <typename Field>
auto sumOf(const QList<UsageDailyRecord>& records, Field UsageDailyRecord::*field)
{
    Field sum{};
    for (const auto& record : records)
        sum = saturatingAdd(sum, record.*field);
    return sum;
}

}  // namespace

qint64 UsageSnapshot::totalWords() const
{
    return sumOf(records_, &UsageDailyRecord::totalWords);
}

qint64 UsageSnapshot::totalCharacters() const
{
    return sumOf(records_, &UsageDailyRecord::totalCharacters);
}

qint64 UsageSnapshot::totalSessions() const
{
    return sumOf(records_, &UsageDailyRecord::sessionCount);
}

double UsageSnapshot::totalDictationDuration() const
{
    return sumOf(records_, &UsageDailyRecord::dictationDuration);
}

double UsageSnapshot::wordsPerMinute() const
{
    const double seconds = totalDictationDuration();
    if (!(seconds > 0))
        return 0.0;
    return static_cast<double>(totalWords()) / (seconds / 60.0);
}

double UsageSnapshot::estimatedTimeSaved(double typingWordsPerMinute) const
{
    const qint64 words = totalWords();
    if (!(typingWordsPerMinute > 0) || records_.isEmpty() || words <= 0)
        return 0.0;
    const double saved = static_cast<double>(words) / typingWordsPerMinute * 60.0 - totalDictationDuration();
    return saved >= 0 ? saved : 0.0;
}

std::optional<UsageDailyRecord> UsageSnapshot::recordForDay(const UsageCalendar& calendar, const QDateTime& date) const
{
    const QString key = makeDayKey(date, calendar);
    for (const auto& record : records_) {
        if (record.dayKey == key)
            return record;
    }
    return std::nullopt;
}

qint64 UsageSnapshot::wordsInLastDays(qint64 days, const UsageCalendar& calendar, const QDateTime& reference) const
{
    if (days < 1)
        return 0;
    const QDateTime today = calendar.startOfDay(reference);
    const auto from = calendar.startOfDayMovedBy(reference, -(days - 1));
    if (!today.isValid() || !from)
        return 0;
    qint64 sum = 0;
    for (const auto& record : records_) {
        if (*from <= record.dayStart && record.dayStart <= today)
            sum = saturatingAdd(sum, record.totalWords);
    }
    return sum;
}

qint64 UsageSnapshot::currentStreak(const UsageCalendar& calendar, const QDateTime& reference) const
{
    QSet<QString> daysWithWords;
    for (const auto& record : records_) {
        if (record.totalWords >= 1)
            daysWithWords.insert(record.dayKey);
    }
    // Walk back by calendar dates rather than by 24 hours, so a 23- or 25-hour day is one day.
    QDate day = calendar.dateOf(reference);
    qint64 count = 0;
    while (day.isValid() && daysWithWords.contains(makeDayKey(day))) {
        ++count;
        day = day.addDays(-1);
    }
    return count;
}

qint64 UsageSnapshot::longestStreak(const UsageCalendar& calendar) const
{
    qint64 best = 0;
    qint64 run = 0;
    std::optional<QDate> previous;
    for (const auto& record : records_) {
        if (record.totalWords < 1)
            continue;
        const QDate day = calendar.dateOf(record.dayStart);
        if (previous && previous->isValid() && day.isValid() && previous->addDays(1) == day)
            ++run;
        else
            run = 1;
        best = std::max(best, run);
        previous = day;
    }
    return best;
}

QList<UsageActivityDay> UsageSnapshot::activityDays(qint64 weeks, const UsageCalendar& calendar,
                                                    const QDateTime& reference) const
{
    // Weeks beyond any calendar would ask for an absurd list; a century of days is plenty.
    constexpr qint64 kMostDays = 100 * 366;
    qint64 count = weeks > kMostDays / 7 ? kMostDays : weeks * 7;
    if (count < 1)
        count = 1;

    // A stored list written by something else may hold a day twice; its words are added up.
    QHash<QString, qint64> wordsByDay;
    for (const auto& record : records_)
        wordsByDay[record.dayKey] = saturatingAdd(wordsByDay.value(record.dayKey), record.totalWords);

    QList<UsageActivityDay> days;
    days.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const auto start = calendar.startOfDayMovedBy(reference, i - (count - 1));
        if (!start)
            continue;
        const QString key = makeDayKey(*start, calendar);
        days.append(UsageActivityDay{key, *start, wordsByDay.value(key, 0)});
    }
    return days;
}

QList<UsageBreakdownItem> UsageSnapshot::sourceBreakdown() const
{
    QMap<QString, QString> names;
    QMap<QString, qint64> words;
    QMap<QString, qint64> sessions;
    QMap<QString, double> seconds;
    for (const auto& record : records_) {
        for (auto it = record.sourceDisplayNames.begin(); it != record.sourceDisplayNames.end(); ++it)
            names.insert(it.key(), it.value());
        for (auto it = record.wordsBySource.begin(); it != record.wordsBySource.end(); ++it)
            words[it.key()] = saturatingAdd(words.value(it.key()), it.value());
        for (auto it = record.sessionsBySource.begin(); it != record.sessionsBySource.end(); ++it)
            sessions[it.key()] = saturatingAdd(sessions.value(it.key()), it.value());
        for (auto it = record.durationBySource.begin(); it != record.durationBySource.end(); ++it)
            seconds[it.key()] = saturatingAdd(seconds.value(it.key()), it.value());
    }

    QList<UsageBreakdownItem> items;
    items.reserve(words.size());
    for (auto it = words.begin(); it != words.end(); ++it) {
        const QString& id = it.key();
        QString title = names.value(id);
        if (title.isEmpty()) {
            const auto source = usage_tracking_source::fromRawValue(id);
            title = source ? usage_tracking_source::fallbackDisplayName(*source) : id;
        }
        items.append(UsageBreakdownItem{id, title, it.value(), sessions.value(id, 0), seconds.value(id, 0.0)});
    }
    // Rows equal in words and title are kept in id order so the list does not shuffle between
    // refreshes.
    std::stable_sort(items.begin(), items.end(), [](const UsageBreakdownItem& a, const UsageBreakdownItem& b) {
        if (a.words != b.words)
            return a.words > b.words;
        return scalarOrderLess(a.title, b.title);
    });
    return items;
}

QString UsageDurationFormatter::format(double seconds)
{
    // NaN and infinity have no sensible reading either; they show as no time.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return QStringLiteral("0m");
    if (seconds < 60)
        return QStringLiteral("<1m");
    const double minutes = std::round(seconds / 60.0);  // halves away from zero
    if (minutes < 60)
        return QString::number(minutes, 'f', 0) + QLatin1Char('m');
    const double hours = std::floor(minutes / 60.0);
    const double rest = minutes - hours * 60.0;
    if (rest == 0)
        return QString::number(hours, 'f', 0) + QLatin1Char('h');
    return QString::number(hours, 'f', 0) + QStringLiteral("h ") + QString::number(rest, 'f', 0) + QLatin1Char('m');
}

}  // namespace murmo
