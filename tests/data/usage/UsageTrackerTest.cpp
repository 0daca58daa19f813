#include "data/usage/UsageTracker.h"

#include "core/Diagnostics.h"
#include "core/SettingsStore.h"

#include "UsageTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace murmo;
using murmo::test::dayRecord;
using murmo::test::localDayStart;
using murmo::test::localTime;

namespace {

const QString kGedit = QStringLiteral("macos_app:org.gnome.gedit");

class UsageTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        diag::setOutputSink([this](const std::string& text) { lines_.push_back(text); });
        diag::setSystemLogSink([this](const std::string& entry) { journal_.push_back(entry); });
    }
    void TearDown() override
    {
        diag::setOutputSink(nullptr);
        diag::setSystemLogSink(nullptr);
    }

    std::unique_ptr<UsageTracker> makeTracker(qint64 retentionDays = 730)
    {
        UsageTracker::Environment environment{[this] { return now_; }, {}, asideFolder()};
        auto tracker = std::make_unique<UsageTracker>(*settings_, retentionDays, environment);
        QObject::connect(tracker.get(), &UsageTracker::snapshotChanged, [this] { ++published_; });
        return tracker;
    }

    bool record(UsageTracker& tracker, const QString& text, const QDateTime& endedAt, double duration = 2.0,
                const QString& source = kGedit)
    {
        return tracker.recordSession(text, source, QStringLiteral("gedit"), QStringLiteral("whisper"), duration,
                                     UsageCalendar::current(), endedAt);
    }

    void store(const QList<UsageDailyRecord>& records)
    {
        settings_->setData(UsageTracker::storageKey, usage_records::encode(records).value());
    }

    QList<UsageDailyRecord> stored() const
    {
        return usage_records::decode(settings_->data(UsageTracker::storageKey)).value_or(QList<UsageDailyRecord>{});
    }

    QString asideFolder() const { return folder_.path() + QStringLiteral("/data"); }
    QStringList asideFiles() const { return QDir(asideFolder()).entryList(QDir::Files); }

    int warningsContaining(const char* text) const
    {
        int n = 0;
        for (const auto& line : lines_)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    test::ScopedTimeZone zone_{"Europe/Berlin"};
    QTemporaryDir folder_;
    std::unique_ptr<SettingsStore> settings_ = SettingsStore::inMemory();
    QDateTime now_ = localTime(2025, 3, 7, 10);
    std::vector<std::string> lines_;
    std::vector<std::string> journal_;
    int published_ = 0;
};

TEST_F(UsageTrackerTest, SessionsOfOneDayShareARecordAndMidnightStartsANewOne)
{
    auto tracker = makeTracker();
    EXPECT_EQ(published_, 0);
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello, world"), localTime(2025, 3, 7, 9), 4.0));
    ASSERT_TRUE(record(*tracker, QStringLiteral("one more"), localTime(2025, 3, 7, 23, 59, 59), 1.0));
    ASSERT_TRUE(record(*tracker, QStringLiteral("new day"), localTime(2025, 3, 8, 0, 0, 0), 1.0));
    EXPECT_EQ(published_, 3);

    const auto records = stored();
    ASSERT_EQ(records.size(), 2);
    const UsageDailyRecord& first = records[0];
    EXPECT_EQ(first.dayKey, QStringLiteral("2025-03-07"));
    EXPECT_EQ(first.dayStart, localDayStart(2025, 3, 7));
    EXPECT_EQ(first.totalWords, 4);
    EXPECT_EQ(first.totalCharacters, 18);
    EXPECT_EQ(first.sessionCount, 2);
    EXPECT_DOUBLE_EQ(first.dictationDuration, 5.0);
    EXPECT_EQ(first.sourceDisplayNames.value(kGedit), QStringLiteral("gedit"));
    EXPECT_EQ(first.wordsByEngine.value(QStringLiteral("whisper")), 4);
    EXPECT_EQ(records[1].dayKey, QStringLiteral("2025-03-08"));
    EXPECT_EQ(records[1].sessionCount, 1);
    EXPECT_EQ(tracker->snapshot().records(), records);
}

TEST_F(UsageTrackerTest, TextWithoutWordsTouchesNothing)
{
    auto tracker = makeTracker();
    EXPECT_FALSE(record(*tracker, QStringLiteral(" ... ?! , "), now_));
    EXPECT_FALSE(record(*tracker, QString(), now_));
    EXPECT_FALSE(settings_->hasStoredValue(UsageTracker::storageKey));
    EXPECT_EQ(published_, 0);
}

TEST_F(UsageTrackerTest, DayStartOfADaylightSavingDayIsLocalMidnight)
{
    auto tracker = makeTracker();
    ASSERT_TRUE(record(*tracker, QStringLiteral("spring forward"), localTime(2025, 3, 30, 23, 30)));
    ASSERT_TRUE(record(*tracker, QStringLiteral("fall back"), localTime(2025, 10, 26, 2, 30)));
    const auto records = stored();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].dayKey, QStringLiteral("2025-03-30"));
    EXPECT_EQ(records[0].dayStart, QDateTime(QDate(2025, 3, 29), QTime(23, 0), Qt::UTC));
    EXPECT_EQ(records[1].dayKey, QStringLiteral("2025-10-26"));
    EXPECT_EQ(records[1].dayStart, QDateTime(QDate(2025, 10, 25), QTime(22, 0), Qt::UTC));
}

TEST_F(UsageTrackerTest, RecordingPrunesAtTheRetentionEdgeButLoadingAndReloadingDoNot)
{
    struct Case {
        const char* name;
        qint64 retention;
        QDateTime endedAt;
        QDate oldestKept;
    };
    const Case cases[] = {
        {"730 days", 730, localTime(2026, 11, 15, 8), QDate(2024, 11, 15)},
        // The window reaches back into summer time: counting 24-hour days would drop 20 October.
        {"10 days over the autumn change", 10, localTime(2025, 10, 30, 8), QDate(2025, 10, 20)},
        {"10 days over the spring change", 10, localTime(2025, 4, 1, 0, 30), QDate(2025, 3, 22)},
        {"0 days keeps only today", 0, localTime(2025, 3, 7, 23, 59), QDate(2025, 3, 7)},
    };
    for (const auto& c : cases) {
        const QDate kept = c.oldestKept;
        const QDate dropped = kept.addDays(-1);
        store({dayRecord(kept.year(), kept.month(), kept.day(), 5),
               dayRecord(dropped.year(), dropped.month(), dropped.day(), 7)});
        auto tracker = makeTracker(c.retention);
        EXPECT_EQ(tracker->snapshot().records().size(), 2) << c.name;
        tracker->reloadSnapshot();
        EXPECT_EQ(tracker->snapshot().records().size(), 2) << c.name;

        ASSERT_TRUE(record(*tracker, QStringLiteral("today"), c.endedAt)) << c.name;
        QStringList keys;
        for (const auto& r : stored())
            keys.append(r.dayKey);
        QStringList expected{makeDayKey(kept)};
        if (kept != c.endedAt.date())
            expected.append(makeDayKey(c.endedAt.date()));
        EXPECT_EQ(keys, expected) << c.name;
        EXPECT_EQ(tracker->snapshot().records(), stored()) << c.name;
        settings_->remove(UsageTracker::storageKey);
    }
}

TEST_F(UsageTrackerTest, RetentionBeyondTheCalendarKeepsEverything)
{
    store({dayRecord(1990, 1, 1, 5)});
    auto tracker = makeTracker(std::numeric_limits<qint64>::max());
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello"), now_));
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(UsageTrackerTest, RecordingAndReloadingReadTheStoreNotTheSnapshot)
{
    auto tracker = makeTracker();
    // Written by someone else after the tracker started, out of order.
    store({dayRecord(2025, 3, 5, 20), dayRecord(2025, 3, 3, 10)});
    EXPECT_TRUE(tracker->snapshot().records().isEmpty());
    tracker->reloadSnapshot();
    ASSERT_EQ(tracker->snapshot().records().size(), 2);
    EXPECT_EQ(tracker->snapshot().records().first().dayKey, QStringLiteral("2025-03-03"));

    store({dayRecord(2025, 3, 6, 30)});
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello"), now_));
    QStringList keys;
    for (const auto& r : tracker->snapshot().records())
        keys.append(r.dayKey);
    EXPECT_EQ(keys, (QStringList{QStringLiteral("2025-03-06"), QStringLiteral("2025-03-07")}));
}

TEST_F(UsageTrackerTest, OlderRecordsGetTheirPerSourceMapsOnTheNextSave)
{
    settings_->setData(UsageTracker::storageKey,
                       R"([{"dayKey":"2025-03-06","dayStart":762994800,"totalWords":120,"sessionCount":3,"dictationDuration":60}])");
    auto tracker = makeTracker();
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello"), now_));
    const auto records = stored();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].wordsBySource, (QMap<QString, qint64>{{QStringLiteral("macos_app"), 120}}));
    EXPECT_TRUE(settings_->data(UsageTracker::storageKey).contains("\"wordsBySource\":{\"macos_app\":120}"));
}

TEST_F(UsageTrackerTest, AnUnreadableStoredValueIsKeptAsideOnceBeforeItIsReplaced)
{
    // Two years of history with one damaged member.
    QByteArray damaged = usage_records::encode({dayRecord(2024, 3, 7, 500), dayRecord(2025, 3, 6, 300)}).value();
    damaged.replace("\"sessionCount\":1", "\"sessionCount\":\"1\"");
    settings_->setData(UsageTracker::storageKey, damaged);

    auto tracker = makeTracker();
    EXPECT_TRUE(tracker->snapshot().records().isEmpty());
    EXPECT_TRUE(asideFiles().isEmpty()) << "reading alone keeps nothing aside";

    now_ = localTime(2025, 3, 7, 10, 11, 12);
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello"), now_));
    const QStringList files = asideFiles();
    ASSERT_EQ(files, QStringList{QStringLiteral("usage-history-unreadable-20250307-101112.json")});
    QFile aside(asideFolder() + QLatin1Char('/') + files.first());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged);
    EXPECT_EQ(warningsContaining("could not be read; it was kept as"), 1);
    // The journal files it under the application's identifier, as every entry of Murmo's.
    ASSERT_EQ(journal_.size(), 1u);
    EXPECT_TRUE(journal_.front().starts_with("com.murmo.Murmo/UsageTracker: ")) << journal_.front();
    EXPECT_EQ(stored().size(), 1) << "the new day replaces the unreadable value";

    ASSERT_TRUE(record(*tracker, QStringLiteral("again"), now_));
    EXPECT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(warningsContaining("could not be read"), 1);
    EXPECT_EQ(stored().first().sessionCount, 2);
}

TEST_F(UsageTrackerTest, AStoredValueOfAnotherTypeIsKeptAsideAsJson)
{
    settings_->setValue(UsageTracker::storageKey, QVariantMap{{QStringLiteral("words"), 12}});
    auto tracker = makeTracker();
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello"), now_));
    ASSERT_EQ(asideFiles().size(), 1);
    QFile aside(asideFolder() + QLatin1Char('/') + asideFiles().first());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_TRUE(aside.readAll().contains("\"words\": 12"));
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(UsageTrackerTest, WhenNoCopyCanBeKeptTheUnreadableValueIsNotOverwritten)
{
    QFile blocker(asideFolder());  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings_->setData(UsageTracker::storageKey, "not json");
    auto tracker = makeTracker();

    ASSERT_TRUE(record(*tracker, QStringLiteral("hello"), now_));
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello again"), now_));
    EXPECT_EQ(settings_->data(UsageTracker::storageKey), QByteArray("not json"));
    EXPECT_EQ(warningsContaining("nor copied to"), 1) << "said once, not at every dictation";
    ASSERT_EQ(tracker->snapshot().records().size(), 1) << "the dictation still shows until the next reload";
    EXPECT_EQ(tracker->snapshot().records().first().totalWords, 2);
}

TEST_F(UsageTrackerTest, NonFiniteNumbersAreNeverWritten)
{
    auto tracker = makeTracker();
    // An endless duration counts the words and adds no time, so the day can still be stored.
    ASSERT_TRUE(record(*tracker, QStringLiteral("hello world"), now_, std::numeric_limits<double>::infinity()));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().totalWords, 2);
    EXPECT_EQ(stored().first().dictationDuration, 0.0);

    const QByteArray before = settings_->data(UsageTracker::storageKey);
    UsageDailyRecord broken = dayRecord(2025, 3, 7, 3);
    broken.durationBySource.insert(kGedit, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(tracker->saveDailyRecords({broken}));
    EXPECT_EQ(settings_->data(UsageTracker::storageKey), before);
    EXPECT_EQ(warningsContaining("not a finite number"), 1);
    EXPECT_FALSE(before.contains("null"));
}

TEST_F(UsageTrackerTest, ConvenienceFormsUseTheClockAndTheSourcesRawValue)
{
    auto tracker = makeTracker();
    now_ = QDateTime(QDate(2025, 3, 7), QTime(23, 30), Qt::UTC);  // already 8 March in Berlin
    ASSERT_TRUE(tracker->recordSession(QStringLiteral("from the keyboard"), QStringLiteral(" "), std::nullopt,
                                       std::nullopt, 3));
    ASSERT_TRUE(tracker->recordSession(QStringLiteral("shortcut"), UsageTrackingSource::iOSShortcut, std::nullopt, 1,
                                       UsageCalendar::current(), now_));
    const auto records = stored();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].dayKey, QStringLiteral("2025-03-08"));
    EXPECT_EQ(records[0].wordsBySource.value(QStringLiteral("macos_app")), 3);
    EXPECT_EQ(records[0].sourceDisplayNames.value(QStringLiteral("ios_shortcut")), QStringLiteral("Shortcuts"));
}

TEST_F(UsageTrackerTest, RecordsSurviveARestartThroughTheSettingsFile)
{
    const QString path = folder_.path() + QStringLiteral("/settings.json");
    {
        SettingsStore settings(std::make_unique<JsonFileSettingsBackend>(path));
        UsageTracker tracker(settings, 730, UsageTracker::Environment{[this] { return now_; }, {}, asideFolder()});
        ASSERT_TRUE(tracker.recordSession(QStringLiteral("Grüße aus Köln"), kGedit, QStringLiteral("gedit"),
                                          QStringLiteral("appleSpeechAnalyzer"), 2.5));
    }
    SettingsStore reopened(std::make_unique<JsonFileSettingsBackend>(path));
    UsageTracker tracker(reopened, 730);
    ASSERT_EQ(tracker.snapshot().records().size(), 1);
    const UsageDailyRecord& day = tracker.snapshot().records().first();
    EXPECT_EQ(day.totalWords, 3);
    EXPECT_EQ(day.totalCharacters, 12);
    EXPECT_EQ(day.dayStart, localDayStart(2025, 3, 7));
    EXPECT_DOUBLE_EQ(day.durationBySource.value(kGedit), 2.5);
}

}  // namespace
