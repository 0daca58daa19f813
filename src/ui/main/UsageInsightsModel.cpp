#include "ui/main/UsageInsightsModel.h"

#include "data/usage/UsageTracker.h"
#include "ui/main/MainWindowTexts.h"
#include "ui/main/UsageFormatting.h"

#include <cmath>

namespace murmo {

namespace texts = mainwindowtexts;

UsageInsightsModel::UsageInsightsModel(UsageTracker& tracker, QLocale locale, QObject* parent)
    : QObject(parent), tracker_(tracker), locale_(std::move(locale))
{
    connect(&tracker_, &UsageTracker::snapshotChanged, this, &UsageInsightsModel::refresh);
    refresh();
}

void UsageInsightsModel::appear() { tracker_.reloadSnapshot(); }

void UsageInsightsModel::refresh()
{
    buildCards();
    buildChart();
    buildApps();
    emit figuresChanged();
}

void UsageInsightsModel::selectDay(const QString& dayKey)
{
    if (dayKey == selectedDayKey_)
        return;
    selectedDayKey_ = dayKey;
    buildChart();
    emit figuresChanged();
}

QVariantMap UsageInsightsModel::layoutFor(double width, double height) const
{
    const usageformat::DashboardLayout layout = usageformat::dashboardLayout(width, height);
    return {{QStringLiteral("wide"), layout.wide},
            {QStringLiteral("columns"), layout.columns},
            {QStringLiteral("cardHeight"), layout.cardHeight},
            {QStringLiteral("sectionSpacing"), layout.sectionSpacing},
            {QStringLiteral("minimumColumnWidth"), layout.minimumColumnWidth},
            {QStringLiteral("streakStripHeight"), layout.streakStripHeight}};
}

void UsageInsightsModel::buildCards()
{
    const UsageSnapshot& snapshot = tracker_.snapshot();
    const UsageCalendar calendar = tracker_.calendar();
    const QDateTime now = tracker_.now();
    const auto today = snapshot.recordForDay(calendar, now);
    const qint64 wpm = std::llround(snapshot.wordsPerMinute());
    const double typingSpeed = UsageSnapshot::defaultTypingWordsPerMinute;

    auto card = [](const QString& title, const QString& value, const QString& detail, const char* symbol,
                   const QString& help) {
        return QVariantMap{{QStringLiteral("title"), title},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("detail"), detail},
                           {QStringLiteral("symbol"), QString::fromLatin1(symbol)},
                           {QStringLiteral("help"), help},
                           {QStringLiteral("accessibleValue"), detail.isEmpty() ? value : value + QStringLiteral(", ") + detail}};
    };
    metricCards_ = {
        card(texts::totalWords(), usageformat::grouped(snapshot.totalWords(), locale_), texts::allTime(), "words", {}),
        card(texts::sessions(), usageformat::grouped(snapshot.totalSessions(), locale_),
             texts::today(today ? today->sessionCount : 0), "sessions", {}),
        card(texts::averageWpm(), usageformat::grouped(wpm, locale_), texts::allTime(), "speed", {}),
        card(texts::dictationTime(), UsageDurationFormatter::format(snapshot.totalDictationDuration()),
             texts::allTime(), "timer", {}),
        card(texts::timeSaved(), UsageDurationFormatter::format(snapshot.estimatedTimeSaved(typingSpeed)),
             texts::allTime(), "time-saved", texts::timeSavedHelp(qint64(typingSpeed))),
    };
    currentStreak_ = usageformat::streakText(snapshot.currentStreak(calendar, now));
    longestStreak_ = usageformat::streakText(snapshot.longestStreak(calendar));
}

void UsageInsightsModel::buildChart()
{
    const UsageSnapshot& snapshot = tracker_.snapshot();
    const qint64 weeks = std::max<qint64>(1, (chartDayCount + 6) / 7);
    QList<UsageActivityDay> days = snapshot.activityDays(weeks, tracker_.calendar(), tracker_.now());
    if (days.size() > chartDayCount)
        days = days.mid(days.size() - chartDayCount);
    const double maximum = usageformat::maximumDailyWords(days);
    const QString selectedKey = !selectedDayKey_.isEmpty() ? selectedDayKey_
                                : days.isEmpty()           ? QString()
                                                           : days.last().dayKey;
    // The dashboard's chart shows every day's value.
    const bool showsAllValues = true;
    chartDays_.clear();
    for (const UsageActivityDay& day : days) {
        const bool selected = day.dayKey == selectedKey;
        const bool empty = day.words < 1;
        chartDays_.append(QVariantMap{
            {QStringLiteral("dayKey"), day.dayKey},
            {QStringLiteral("value"), showsAllValues || selected ? usageformat::compactWordCount(day.words, locale_)
                                                                 : QStringLiteral(" ")},
            {QStringLiteral("height"), usageformat::barHeight(day.words, maximum, recentActivityChartHeight)},
            {QStringLiteral("empty"), empty},
            {QStringLiteral("opacity"), empty ? 0.75 : usageformat::barOpacity(day.words, maximum, selected)},
            {QStringLiteral("tooltip"), usageformat::dayAccessibilityLabel(day, locale_)},
            {QStringLiteral("weekday"), locale_.dayName(day.dayStart.date().dayOfWeek(), QLocale::NarrowFormat)},
            {QStringLiteral("selected"), selected},
            {QStringLiteral("accessibleValue"), selected ? texts::selected() : texts::notSelected()},
        });
    }
}

void UsageInsightsModel::buildApps()
{
    const QList<UsageBreakdownItem> items = tracker_.snapshot().sourceBreakdown();
    qint64 maximum = 0;
    for (const UsageBreakdownItem& item : items)
        maximum = std::max(maximum, item.words);
    if (items.isEmpty())
        maximum = 1;
    apps_.clear();
    for (const UsageBreakdownItem& item : items) {
        apps_.append(QVariantMap{
            {QStringLiteral("id"), item.id},
            {QStringLiteral("title"), item.title},
            {QStringLiteral("words"), texts::wordsCount(usageformat::grouped(item.words, locale_))},
            {QStringLiteral("ratio"), usageformat::shareRatio(item.words, maximum)},
            {QStringLiteral("sessions"),
             texts::sessionLine(item.sessions, UsageDurationFormatter::format(item.duration))},
        });
    }
}

}  // namespace murmo
