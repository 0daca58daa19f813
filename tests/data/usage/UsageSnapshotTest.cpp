#include "data/usage/UsageSnapshot.h"

#include "UsageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmo;
using murmo::test::dayRecord;
using murmo::test::localDayStart;
using murmo::test::localTime;

namespace {

// Every case runs in a zone with daylight saving: in 2025 Berlin's clocks go forward on 30 March
// (a 23-hour day) and back on 26 October (a 25-hour day).
class UsageSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(localTime(2025, 3, 30, 12).offsetFromUtc(), 7200) << "TZ not followed"; }

    test::ScopedTimeZone zone_{"Europe/Berlin"};
    UsageCalendar calendar_ = UsageCalendar::current();
};

TEST_F(UsageSnapshotTest, EmptySnapshotGivesZeroEverywhere)
{
    const UsageSnapshot empty;
    const QDateTime now = localTime(2025, 3, 7);
    EXPECT_EQ(empty.totalWords(), 0);
    EXPECT_EQ(empty.totalCharacters(), 0);
    EXPECT_EQ(empty.totalSessions(), 0);
    EXPECT_EQ(empty.totalDictationDuration(), 0.0);
    EXPECT_EQ(empty.wordsPerMinute(), 0.0);
    EXPECT_EQ(empty.estimatedTimeSaved(), 0.0);
    EXPECT_EQ(empty.currentStreak(calendar_, now), 0);
    EXPECT_EQ(empty.longestStreak(calendar_), 0);
    EXPECT_FALSE(empty.recordForDay(calendar_, now).has_value());
    EXPECT_EQ(empty.wordsInLastDays(7, calendar_, now), 0);
    EXPECT_TRUE(empty.sourceBreakdown().isEmpty());
    const auto days = empty.activityDays(1, calendar_, now);
    ASSERT_EQ(days.size(), 7);
    for (const auto& day : days)
        EXPECT_EQ(day.words, 0);
}

TEST_F(UsageSnapshotTest, SortsRecordsByDayStartAndSumsTotals)
{
    UsageDailyRecord later = dayRecord(2025, 3, 8, 30, 20, 2);
    later.totalCharacters = 100;
    UsageDailyRecord earlier = dayRecord(2025, 3, 7, 10, 10, 1);
    earlier.totalCharacters = 40;
    const UsageSnapshot snapshot({later, earlier});
    ASSERT_EQ(snapshot.records().size(), 2);
    EXPECT_EQ(snapshot.records().first().dayKey, QStringLiteral("2025-03-07"));
    EXPECT_EQ(snapshot.totalWords(), 40);
    EXPECT_EQ(snapshot.totalCharacters(), 140);
    EXPECT_EQ(snapshot.totalSessions(), 3);
    EXPECT_DOUBLE_EQ(snapshot.totalDictationDuration(), 30.0);
    EXPECT_DOUBLE_EQ(snapshot.wordsPerMinute(), 80.0);
}

struct RateCase {
    qint64 words;
    double seconds;
    double typingSpeed;
    double wordsPerMinute;
    double timeSaved;
};

TEST_F(UsageSnapshotTest, RatesAndTimeSaved)
{
    const RateCase cases[] = {
        {400, 0, 40, 0, 600},     // no dictation time: no rate, the whole typing time saved
        {100, 300, 40, 20, 0},    // slower than typing: never negative
        {300, 60, 40, 300, 390},  // 450 s of typing against 60 s of speech
        {300, 60, 0, 300, 0},     // no typing speed
        {300, 60, -5, 300, 0},
        {300, 60, std::nan(""), 300, 0},
        {0, 60, 40, 0, 0},
    };
    for (const auto& c : cases) {
        const UsageSnapshot snapshot({dayRecord(2025, 3, 7, c.words, c.seconds)});
        EXPECT_DOUBLE_EQ(snapshot.wordsPerMinute(), c.wordsPerMinute) << c.words << " words, " << c.seconds << " s";
        EXPECT_DOUBLE_EQ(snapshot.estimatedTimeSaved(c.typingSpeed), c.timeSaved)
            << c.words << " words, " << c.seconds << " s at " << c.typingSpeed;
    }
    EXPECT_DOUBLE_EQ(UsageSnapshot({dayRecord(2025, 3, 7, 400, 0)}).estimatedTimeSaved(), 600.0);
}

TEST_F(UsageSnapshotTest, RecordForDayAndWordsInLastDaysFollowLocalDays)
{
    const UsageSnapshot snapshot({dayRecord(2025, 3, 28, 1), dayRecord(2025, 3, 29, 10), dayRecord(2025, 3, 30, 100),
                                  dayRecord(2025, 3, 31, 1000)});
    // 23:59:59 and 00:00:00 belong to different days; 30 March is only 23 hours long.
    EXPECT_EQ(snapshot.recordForDay(calendar_, localTime(2025, 3, 30, 23, 59, 59))->totalWords, 100);
    EXPECT_EQ(snapshot.recordForDay(calendar_, localTime(2025, 3, 31, 0, 0, 0))->totalWords, 1000);
    EXPECT_EQ(snapshot.recordForDay(calendar_, localTime(2025, 3, 30, 1, 30))->totalWords, 100);
    EXPECT_FALSE(snapshot.recordForDay(calendar_, localTime(2025, 4, 1, 0, 0)).has_value());

    const QDateTime now = localTime(2025, 3, 31, 0, 30);
    EXPECT_EQ(snapshot.wordsInLastDays(0, calendar_, now), 0);
    EXPECT_EQ(snapshot.wordsInLastDays(1, calendar_, now), 1000);
    EXPECT_EQ(snapshot.wordsInLastDays(2, calendar_, now), 1100);
    EXPECT_EQ(snapshot.wordsInLastDays(3, calendar_, now), 1110);
    EXPECT_EQ(snapshot.wordsInLastDays(30, calendar_, now), 1111);
}

struct StreakCase {
    const char* name;
    QList<QDate> daysWithWords;
    QList<QDate> daysWithoutWords;
    QDateTime reference;
    qint64 current;
    qint64 longest;
};

TEST_F(UsageSnapshotTest, StreaksCountCalendarDays)
{
    const StreakCase cases[] = {
        {"today, yesterday and the day before", {{2025, 3, 5}, {2025, 3, 6}, {2025, 3, 7}}, {},
         localTime(2025, 3, 7, 9), 3, 3},
        {"yesterday missing", {{2025, 3, 5}, {2025, 3, 7}}, {}, localTime(2025, 3, 7, 9), 1, 1},
        {"nothing today", {{2025, 3, 5}, {2025, 3, 6}}, {}, localTime(2025, 3, 7, 9), 0, 2},
        {"a day with a record but no words breaks the streak", {{2025, 3, 5}, {2025, 3, 7}}, {{2025, 3, 6}},
         localTime(2025, 3, 7, 9), 1, 1},
        {"longest of 1-3 and 5-6 March", {{2025, 3, 1}, {2025, 3, 2}, {2025, 3, 3}, {2025, 3, 5}, {2025, 3, 6}},
         {{2025, 3, 4}}, localTime(2025, 3, 6, 9), 2, 3},
        // Shortly after midnight after the 23-hour day, 24 hours back lands two days back.
        {"across the spring change", {{2025, 3, 29}, {2025, 3, 30}, {2025, 3, 31}}, {},
         localTime(2025, 3, 31, 0, 30), 3, 3},
        // Late on the 25-hour day, 24 hours back is still the same day.
        {"across the autumn change", {{2025, 10, 24}, {2025, 10, 25}, {2025, 10, 26}, {2025, 10, 27}}, {},
         localTime(2025, 10, 27, 23, 30), 4, 4},
        {"across a year end", {{2024, 12, 31}, {2025, 1, 1}}, {}, localTime(2025, 1, 1, 23, 59, 59), 2, 2},
    };
    for (const auto& c : cases) {
        QList<UsageDailyRecord> records;
        for (const QDate& d : c.daysWithWords)
            records.append(dayRecord(d.year(), d.month(), d.day(), 5));
        for (const QDate& d : c.daysWithoutWords)
            records.append(dayRecord(d.year(), d.month(), d.day(), 0));
        const UsageSnapshot snapshot(records);
        EXPECT_EQ(snapshot.currentStreak(calendar_, c.reference), c.current) << c.name;
        EXPECT_EQ(snapshot.longestStreak(calendar_), c.longest) << c.name;
    }
}

TEST_F(UsageSnapshotTest, StreaksWhereDaylightSavingSkipsMidnight)
{
    // Sao Paulo's clocks went from 00:00 to 01:00 on 4 November 2018: that day starts at 01:00.
    test::ScopedTimeZone saoPaulo("America/Sao_Paulo");
    EXPECT_EQ(localDayStart(2018, 11, 4).time(), QTime(1, 0));
    const UsageSnapshot snapshot(
        {dayRecord(2018, 11, 3, 4), dayRecord(2018, 11, 4, 4), dayRecord(2018, 11, 5, 4)});
    EXPECT_EQ(snapshot.currentStreak(calendar_, localTime(2018, 11, 5, 0, 30)), 3);
    EXPECT_EQ(snapshot.longestStreak(calendar_), 3);
    const auto days = snapshot.activityDays(1, calendar_, localTime(2018, 11, 5, 0, 30));
    ASSERT_EQ(days.size(), 7);
    EXPECT_EQ(days[5].dayKey, QStringLiteral("2018-11-04"));
    EXPECT_EQ(days[5].dayStart, localDayStart(2018, 11, 4));
    EXPECT_EQ(days[5].words, 4);
}

TEST_F(UsageSnapshotTest, ActivityDaysRunOneEntryPerCalendarDayEndingToday)
{
    UsageDailyRecord twice = dayRecord(2025, 3, 30, 7);
    const UsageSnapshot snapshot(
        {dayRecord(2025, 3, 24, 99), dayRecord(2025, 3, 25, 3), dayRecord(2025, 3, 30, 5), twice});
    const QDateTime now = localTime(2025, 3, 31, 0, 15);

    const auto week = snapshot.activityDays(1, calendar_, now);
    ASSERT_EQ(week.size(), 7);
    for (int i = 0; i < 7; ++i) {
        const QDate date(2025, 3, 25 + i);
        EXPECT_EQ(week[i].dayKey, makeDayKey(date));
        EXPECT_EQ(week[i].dayStart, date.startOfDay(Qt::LocalTime));
    }
    EXPECT_EQ(week.first().words, 3);
    EXPECT_EQ(week[5].words, 12) << "a day stored twice adds up";
    EXPECT_EQ(week.last().words, 0);

    const auto today = snapshot.activityDays(0, calendar_, now);
    ASSERT_EQ(today.size(), 1);
    EXPECT_EQ(today.first().dayKey, QStringLiteral("2025-03-31"));
    EXPECT_EQ(snapshot.activityDays(-3, calendar_, now).size(), 1);
    EXPECT_EQ(snapshot.activityDays(5, calendar_, now).size(), 35);
    EXPECT_EQ(snapshot.activityDays(std::numeric_limits<qint64>::max(), calendar_, now).last().dayKey,
              QStringLiteral("2025-03-31"));
}

UsageDailyRecord sourceDay(int day, const QString& id, qint64 words, qint64 sessions, double seconds,
                           const QString& name = {})
{
    UsageDailyRecord record = dayRecord(2025, 3, day, words, seconds, sessions);
    record.wordsBySource.insert(id, words);
    record.sessionsBySource.insert(id, sessions);
    record.durationBySource.insert(id, seconds);
    if (!name.isEmpty())
        record.sourceDisplayNames.insert(id, name);
    return record;
}

TEST_F(UsageSnapshotTest, SourceBreakdownMergesDaysNamesAndOrdersRows)
{
    const QString gedit = QStringLiteral("macos_app:org.gnome.gedit");
    const QString kate = QStringLiteral("macos_app:org.kde.kate");
    UsageDailyRecord first = sourceDay(1, gedit, 30, 2, 20, QStringLiteral("gedit"));
    first.wordsBySource.insert(QStringLiteral("ios_keyboard"), 50);
    first.wordsBySource.insert(QStringLiteral("ios_app"), 50);
    first.sourceDisplayNames.insert(QStringLiteral("ios_app"), QStringLiteral("Anna's phone"));
    first.sessionsBySource.insert(QStringLiteral("sessions_only"), 4);  // no words: no row
    UsageDailyRecord second = sourceDay(2, gedit, 40, 1, 5, QStringLiteral("Text Editor"));
    second.wordsBySource.insert(kate, 50);
    const UsageSnapshot snapshot({second, first});

    const auto rows = snapshot.sourceBreakdown();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (UsageBreakdownItem{gedit, QStringLiteral("Text Editor"), 70, 3, 25.0}))
        << "the latest day's name wins";
    // Equal words sort by title in plain character order: upper case before lower case.
    EXPECT_EQ(rows[1], (UsageBreakdownItem{QStringLiteral("ios_app"), QStringLiteral("Anna's phone"), 50, 0, 0.0}));
    EXPECT_EQ(rows[2], (UsageBreakdownItem{QStringLiteral("ios_keyboard"), QStringLiteral("Keyboard"), 50, 0, 0.0}));
    EXPECT_EQ(rows[3], (UsageBreakdownItem{kate, kate, 50, 0, 0.0})) << "a qualified id without a name shows itself";
}

TEST_F(UsageSnapshotTest, FiguresFromRecordsNearTheLimitsStayAtTheLimit)
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    constexpr double longest = std::numeric_limits<double>::max();
    UsageDailyRecord first = dayRecord(2025, 3, 7, most, longest, most);
    first.totalCharacters = most;
    first.wordsBySource.insert(QStringLiteral("macos_app"), most);
    first.sessionsBySource.insert(QStringLiteral("macos_app"), most);
    first.durationBySource.insert(QStringLiteral("macos_app"), longest);
    UsageDailyRecord second = first;
    second.dayKey = makeDayKey(QDate(2025, 3, 8));
    second.dayStart = localDayStart(2025, 3, 8);
    const UsageSnapshot snapshot({first, second, first});
    const QDateTime now = localTime(2025, 3, 8);

    EXPECT_EQ(snapshot.totalWords(), most);
    EXPECT_EQ(snapshot.totalCharacters(), most);
    EXPECT_EQ(snapshot.totalSessions(), most);
    EXPECT_EQ(snapshot.totalDictationDuration(), longest);
    EXPECT_TRUE(std::isfinite(snapshot.wordsPerMinute()));
    EXPECT_TRUE(std::isfinite(snapshot.estimatedTimeSaved()));
    EXPECT_EQ(snapshot.wordsInLastDays(7, calendar_, now), most);
    EXPECT_EQ(snapshot.activityDays(1, calendar_, now).last().words, most);
    const auto rows = snapshot.sourceBreakdown();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].words, most);
    EXPECT_EQ(rows[0].sessions, most);

    // A dictation on a full day keeps the day at the limit instead of wrapping negative.
    UsageDailyRecord day = first;
    day.applySession(10, 10, UsageTrackingSource::macOSApp, QStringLiteral("whisper"), 1e300);
    EXPECT_EQ(day.totalWords, most);
    EXPECT_EQ(day.sessionCount, most);
    EXPECT_EQ(day.wordsBySource.value(QStringLiteral("macos_app")), most);
    EXPECT_EQ(day.dictationDuration, longest);
}

TEST(UsageDurationFormatterTest, FormatsMinutesAndHours)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0m"},       {-5, "0m"},     {std::nan(""), "0m"}, {std::numeric_limits<double>::infinity(), "0m"},
        {0.4, "<1m"},    {59, "<1m"},    {59.99, "<1m"},       {60, "1m"},
        {89, "1m"},      {90, "2m"},     {3569, "59m"},        {3570, "1h"},
        {3600, "1h"},    {3900, "1h 5m"}, {7200, "2h"},        {360000, "100h"},
        {86399, "24h"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(UsageDurationFormatter::format(seconds), QString::fromLatin1(text)) << seconds;
}

}  // namespace
