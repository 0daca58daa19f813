#include "core/SettingsStore.h"
#include "data/usage/UsageTracker.h"
#include "ui/main/UsageFormatting.h"
#include "ui/main/UsageInsightsModel.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace murmo;

namespace {

class UsageInsightsModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tracker = std::make_unique<UsageTracker>(
            *settings, 730, UsageTracker::Environment{[this] { return now; }, [] { return calendar(); }, dir.path()});
        model = std::make_unique<UsageInsightsModel>(*tracker, QLocale(QLocale::English, QLocale::UnitedStates));
    }

    static UsageCalendar calendar() { return UsageCalendar::inZone(QTimeZone::utc()); }

    void record(const QString& text, const char* app, double seconds, const QDateTime& at)
    {
        tracker->recordSession(text, QStringLiteral("macos_app:") + QString::fromLatin1(app), QString::fromLatin1(app),
                               std::nullopt, seconds, calendar(), at);
    }

    QVariantMap card(int i) const { return model->metricCards().at(i).toMap(); }
    QVariantMap bar(int i) const { return model->chartDays().at(i).toMap(); }

    QTemporaryDir dir;
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 30), QTimeZone::utc());
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::unique_ptr<UsageTracker> tracker;
    std::unique_ptr<UsageInsightsModel> model;
};

TEST_F(UsageInsightsModelTest, WithoutRecordsEverythingReadsZero)
{
    const char* values[] = {"0", "0", "0", "0m", "0m"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(card(i)[QStringLiteral("value")].toString(), QString::fromLatin1(values[i])) << i;
    EXPECT_EQ(card(1)[QStringLiteral("detail")].toString(), QStringLiteral("0 today"));
    EXPECT_EQ(model->currentStreak(), QStringLiteral("0 days"));
    EXPECT_EQ(model->longestStreak(), QStringLiteral("0 days"));
    ASSERT_EQ(model->chartDays().size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(bar(i)[QStringLiteral("height")].toDouble(), 6.0);
        EXPECT_TRUE(bar(i)[QStringLiteral("empty")].toBool());
        EXPECT_EQ(bar(i)[QStringLiteral("opacity")].toDouble(), 0.75);
        EXPECT_EQ(bar(i)[QStringLiteral("value")].toString(), QStringLiteral("0"));
        EXPECT_EQ(bar(i)[QStringLiteral("selected")].toBool(), i == 6) << "today is the selected day";
        EXPECT_TRUE(bar(i)[QStringLiteral("tooltip")].toString().endsWith(QStringLiteral(": 0 words")));
    }
    EXPECT_TRUE(model->apps().isEmpty());
}

TEST_F(UsageInsightsModelTest, FiguresFromAFixedSetOfRecords)
{
    const QDateTime yesterday = now.addDays(-1);
    record(QStringLiteral("one two three four five"), "Editor", 60, yesterday);
    record(QStringLiteral("a b c"), "Editor", 30, now);
    record(QStringLiteral("w ").repeated(1000), "Terminal", 90, now);

    EXPECT_EQ(card(0)[QStringLiteral("title")].toString(), QStringLiteral("Total words"));
    EXPECT_EQ(card(0)[QStringLiteral("value")].toString(), QStringLiteral("1,008"));
    EXPECT_EQ(card(0)[QStringLiteral("detail")].toString(), QStringLiteral("All time"));
    EXPECT_EQ(card(1)[QStringLiteral("value")].toString(), QStringLiteral("3"));
    EXPECT_EQ(card(1)[QStringLiteral("detail")].toString(), QStringLiteral("2 today"));
    EXPECT_EQ(card(2)[QStringLiteral("value")].toString(), QStringLiteral("336"));
    EXPECT_EQ(card(3)[QStringLiteral("value")].toString(), UsageDurationFormatter::format(180));
    EXPECT_EQ(card(4)[QStringLiteral("value")].toString(), UsageDurationFormatter::format(1008 / 40.0 * 60 - 180));
    EXPECT_EQ(card(4)[QStringLiteral("help")].toString(),
              QStringLiteral("We define time saved as estimated typing time at 40 WPM minus dictation time."));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(card(i)[QStringLiteral("help")].toString().isEmpty()) << "only Time saved explains itself";
    EXPECT_EQ(card(1)[QStringLiteral("accessibleValue")].toString(), QStringLiteral("3, 2 today"));
    EXPECT_EQ(model->currentStreak(), QStringLiteral("2 days"));
    EXPECT_EQ(model->longestStreak(), QStringLiteral("2 days"));

    // Chart: today tallest and selected, yesterday the 10-point minimum, the rest empty.
    EXPECT_EQ(bar(6)[QStringLiteral("value")].toString(), QStringLiteral("1.0K"));
    EXPECT_DOUBLE_EQ(bar(6)[QStringLiteral("height")].toDouble(), 40.0);
    EXPECT_NEAR(bar(6)[QStringLiteral("opacity")].toDouble(), 0.96, 1e-9);
    EXPECT_EQ(bar(5)[QStringLiteral("value")].toString(), QStringLiteral("5"));
    EXPECT_DOUBLE_EQ(bar(5)[QStringLiteral("height")].toDouble(), 10.0);
    EXPECT_NEAR(bar(5)[QStringLiteral("opacity")].toDouble(), 0.22 + 5.0 / 1003 * 0.62, 1e-9);
    EXPECT_EQ(bar(5)[QStringLiteral("tooltip")].toString(), QStringLiteral("Mar 13, 2026: 5 words"));
    EXPECT_EQ(bar(5)[QStringLiteral("weekday")].toString(), QStringLiteral("F"));
    EXPECT_TRUE(bar(0)[QStringLiteral("empty")].toBool());

    model->selectDay(bar(5)[QStringLiteral("dayKey")].toString());
    EXPECT_TRUE(bar(5)[QStringLiteral("selected")].toBool());
    EXPECT_EQ(bar(5)[QStringLiteral("accessibleValue")].toString(), QStringLiteral("Selected"));
    EXPECT_NEAR(bar(6)[QStringLiteral("opacity")].toDouble(), 0.84, 1e-9);

    // Apps: most words first, shares of the largest.
    ASSERT_EQ(model->apps().size(), 2);
    const QVariantMap first = model->apps().at(0).toMap();
    const QVariantMap second = model->apps().at(1).toMap();
    EXPECT_EQ(first[QStringLiteral("title")].toString(), QStringLiteral("Terminal"));
    EXPECT_EQ(first[QStringLiteral("words")].toString(), QStringLiteral("1,000 words"));
    EXPECT_DOUBLE_EQ(first[QStringLiteral("ratio")].toDouble(), 1.0);
    EXPECT_EQ(first[QStringLiteral("sessions")].toString(),
              QStringLiteral("1 sessions - ") + UsageDurationFormatter::format(90));
    EXPECT_EQ(second[QStringLiteral("title")].toString(), QStringLiteral("Editor"));
    EXPECT_NEAR(second[QStringLiteral("ratio")].toDouble(), 0.008, 1e-9);
}

TEST_F(UsageInsightsModelTest, OneDayStreakAndAFullHeightOneWordDay)
{
    record(QStringLiteral("hello"), "Editor", 1, now);
    EXPECT_EQ(model->currentStreak(), QStringLiteral("1 day"));
    EXPECT_DOUBLE_EQ(bar(6)[QStringLiteral("height")].toDouble(), 40.0);
    EXPECT_NEAR(bar(6)[QStringLiteral("opacity")].toDouble(), 0.96, 1e-9);
    EXPECT_TRUE(bar(6)[QStringLiteral("tooltip")].toString().endsWith(QStringLiteral(": 1 word")));
}

TEST_F(UsageInsightsModelTest, ShowingThePageReadsTheStoredRecords)
{
    record(QStringLiteral("stored words"), "Editor", 5, now);
    tracker->publish({});
    EXPECT_EQ(card(0)[QStringLiteral("value")].toString(), QStringLiteral("0"));
    model->appear();
    EXPECT_EQ(card(0)[QStringLiteral("value")].toString(), QStringLiteral("2"));
}

TEST(UsageFormattingTest, CompactWordCounts)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        qint64 count;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {0, "0", "0"},           {950, "950", "950"},         {1000, "1.0K", "1.0K"},
        {1234, "1.2K", "1.2K"},  {9999, "10.0K", "10.0K"},    {10000, "10K", "10K"},
        {999999, "999K", "999K"}, {1000000, "1.0M", "1.0M"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usageformat::compactWordCount(c.count, english), QString::fromLatin1(c.english)) << c.count;
        EXPECT_EQ(usageformat::compactWordCount(c.count, german), QString::fromLatin1(c.german)) << c.count;
    }
    EXPECT_EQ(usageformat::grouped(12345, english), QStringLiteral("12,345"));
    EXPECT_EQ(usageformat::grouped(12345, german), QStringLiteral("12.345"));
}

TEST(UsageFormattingTest, LayoutFollowsTheSpaceGiven)
{
    struct Case {
        double width, height;
        int columns;
        double cardHeight, spacing, strip;
    };
    const Case cases[] = {
        {759, 700, 2, 118, 16, 258},
        {760, 700, 5, 118, 16, 142},
        {900, 619, 5, 108, 16, 142},
        {900, 620, 5, 118, 16, 142},
        {900, 519, 5, 108, 12, 142},
        {900, 520, 5, 108, 16, 142},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto layout = usageformat::dashboardLayout(c.width, c.height);
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.cardHeight, c.cardHeight);
        EXPECT_EQ(layout.sectionSpacing, c.spacing);
        EXPECT_EQ(layout.streakStripHeight, c.strip);
    }
}

TEST(UsageFormattingTest, BarsAndShares)
{
    EXPECT_EQ(usageformat::barHeight(0, 1, 40), 6);
    EXPECT_EQ(usageformat::barHeight(1, 1000, 40), 10) << "the smallest non-empty bar";
    EXPECT_EQ(usageformat::barHeight(1000, 1000, 40), 40);
    EXPECT_EQ(usageformat::shareRatio(5, 0), 0);
    EXPECT_EQ(usageformat::shareRatio(50, 100), 0.5);
    EXPECT_EQ(usageformat::streakText(0), QStringLiteral("0 days"));
    EXPECT_EQ(usageformat::streakText(1), QStringLiteral("1 day"));
}

TEST(UsageFormattingTest, TheChartsDateIsTheLocalesAbbreviatedDate)
{
    const QDate day(2026, 3, 13);
    const struct Case {
        QLocale locale;
        const char* shown;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Mar 13, 2026"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "13 Mar 2026"},
        {QLocale(QLocale::German, QLocale::Germany), "13. März 2026"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "2026年3月13日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(c.locale.toString(day, usageformat::abbreviatedDateFormat(c.locale)).toStdString(), c.shown);
    }
}

}  // namespace
