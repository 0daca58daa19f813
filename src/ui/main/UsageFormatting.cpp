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

QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // The weekday goes with the commas and blanks that join it to the date.
    const qsizetype weekday = format.indexOf(QStringLiteral("dddd"));
    if (weekday < 0)
        return format;
    auto joining = [](QChar c) { return c.isSpace() || c == u',' || c == u'\u060c'; };
    qsizetype start = weekday;
    qsizetype end = weekday + 4;
    if (weekday == 0) {
        while (end < format.size() && joining(format[end]))
            ++end;
    } else {
        while (start > 0 && joining(format[start - 1]))
            --start;
    }
    format.remove(start, end - start);
    return format;
}

QString dayAccessibilityLabel(const UsageActivityDay& day, const QLocale& locale)
{
    const QString date = locale.toString(day.dayStart.date(), abbreviatedDateFormat(locale));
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
