#include "ui/main/UsageFormatting.h"

#include "ui/main/MainWindowTexts.h"

#include <algorithm>

namespace murmo::usageformat {

QString grouped(qint64 value, const QLocale& locale)
{
    QLocale withGroups = locale;
    withGroups.setNumberOptions(withGroups.numberOptions() & ~QLocale::OmitGroupSeparator);
    return withGroups.toString(value);
}

QString compactWordCount(qint64 count, const QLocale& locale)
{
    // asprintf formats independently of any locale, so the separator is always a dot.
    if (count < 1000)
        return grouped(count, locale);
    if (count < 10000)
        return QString::asprintf("%.1fK", double(count) / 1000.0);
    if (count < 1000000)
        return QString::number(count / 1000) + QLatin1Char('K');
    return QString::asprintf("%.1fM", double(count) / 1000000.0);
}

QString streakText(qint64 days) { return days == 1 ? mainwindowtexts::oneDay() : mainwindowtexts::days(days); }

QString dayAccessibilityLabel(const UsageActivityDay& day, const QLocale& locale)
{
    const QString date = locale.toString(day.dayStart.date(), QStringLiteral("MMM d, yyyy"));
    const QString unit = day.words == 1 ? mainwindowtexts::word() : mainwindowtexts::words();
    return date + QStringLiteral(": ") + QString::number(day.words) + QLatin1Char(' ') + unit;
}

double maximumDailyWords(const QList<UsageActivityDay>& days)
{
    qint64 largest = 0;
    for (const UsageActivityDay& day : days)
        largest = std::max(largest, day.words);
    return largest <= 1 ? 1.0 : double(largest);
}

double barHeight(qint64 words, double maximumWords, double chartHeight)
{
    if (words < 1)
        return 6;
    return std::max(chartHeight * double(words) / maximumWords, 10.0);
}

double barOpacity(qint64 words, double maximumWords, bool selected)
{
    const double base = selected ? 0.34 : 0.22;
    return base + std::min(double(words) / maximumWords, 1.0) * 0.62;
}

double shareRatio(qint64 words, qint64 maximumWords)
{
    if (maximumWords < 1)
        return 0;
    return std::min(double(words) / double(maximumWords), 1.0);
}

DashboardLayout dashboardLayout(double width, double height)
{
    DashboardLayout layout;
    layout.wide = width >= 760;
    layout.columns = layout.wide ? 5 : 2;
    layout.minimumColumnWidth = layout.wide ? 118 : 150;
    layout.cardHeight = height < 620 ? 108 : 118;
    layout.sectionSpacing = height < 520 ? 12 : 16;
    layout.streakStripHeight = layout.wide ? 142 : 258;
    return layout;
}

}  // namespace murmo::usageformat
