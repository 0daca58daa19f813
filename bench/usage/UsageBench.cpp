// murmo-usage-bench: the cost of counting one dictation into a full two-year usage history: every
// session reads, decodes, encodes and writes back the whole stored list (at most 731 days).
#include "core/SettingsStore.h"
#include "data/usage/UsageSnapshot.h"
#include "data/usage/UsageTextCounting.h"
#include "data/usage/UsageTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace murmo;

namespace {

QList<UsageDailyRecord> twoYears(const QDateTime& today)
{
    const UsageCalendar calendar = UsageCalendar::current();
    QList<UsageDailyRecord> records;
    for (int i = 730; i >= 1; --i) {
        const QDate date = calendar.dateOf(today).addDays(-i);
        UsageDailyRecord record(makeDayKey(date), calendar.startOfDay(date));
        for (int s = 0; s < 3; ++s)
            record.applySession(120, 600, QStringLiteral("macos_app:app.number.%1").arg(s), QStringLiteral("App %1").arg(s),
                                QStringLiteral("whisper"), 40.0);
        records.append(record);
    }
    return records;
}

template <typename F>
double medianMs(int runs, F&& f)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        times.append(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString sentence = QStringLiteral("Please send the quarterly report to Anna before Friday, thanks. ");
    QString thousandWords;
    for (int i = 0; i < 100; ++i)
        thousandWords += sentence;

    // In memory: the tracker's own work.
    {
        auto settings = SettingsStore::inMemory();
        UsageTracker tracker(*settings, 730);
        tracker.saveDailyRecords(twoYears(now));
        const double ms = medianMs(51, [&] { tracker.recordSession(sentence, QStringLiteral("macos_app"), {}, {}, 4.0); });
        std::printf("record_session_731_days_in_memory_ms: %.3f\n", ms);
        std::printf("stored_value_731_days_bytes: %lld\n",
                    static_cast<long long>(settings->data(UsageTracker::storageKey).size()));
        const UsageSnapshot snapshot = tracker.snapshot();
        const double statsMs = medianMs(51, [&] {
            volatile qint64 sink = snapshot.longestStreak(UsageCalendar::current()) +
                                   snapshot.currentStreak(UsageCalendar::current(), now) +
                                   snapshot.sourceBreakdown().size() +
                                   snapshot.activityDays(1, UsageCalendar::current(), now).size();
            (void)sink;
        });
        std::printf("dashboard_statistics_731_days_ms: %.3f\n", statsMs);
    }
    // Through the settings file, as the application runs.
    {
        SettingsStore settings(std::make_unique<JsonFileSettingsBackend>(folder.path() + QStringLiteral("/settings.json")));
        UsageTracker tracker(settings, 730);
        tracker.saveDailyRecords(twoYears(now));
        const double ms = medianMs(21, [&] { tracker.recordSession(sentence, QStringLiteral("macos_app"), {}, {}, 4.0); });
        std::printf("record_session_731_days_settings_file_ms: %.3f\n", ms);
    }
    const double countMs = medianMs(51, [&] {
        volatile qint64 sink = countWords(thousandWords) + countNonWhitespaceCharacters(thousandWords);
        (void)sink;
    });
    std::printf("count_1000_words_ms: %.3f\n", countMs);
    return 0;
}
