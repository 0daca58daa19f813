#pragma once

#include "data/usage/UsageSnapshot.h"

#include <QLocale>
#include <QString>

namespace murmo::usageformat {

// An integer grouped for the locale ("12,345" in English, "12.345" in German).
QString grouped(qint64 value, const QLocale& locale);
// Chart values: grouped below 1,000; "1.0K"–"10.0K" (always a dot) to 9,999; "10K"–"999K";
// then "1.0M" and up.
QString compactWordCount(qint64 count, const QLocale& locale);
// "1 day", otherwise "<n> days".
QString streakText(qint64 days);
// The locale's long date without the weekday and with the month abbreviated: "MMM d, yyyy" in
// American English, "d. MMM yyyy" in German.
QString abbreviatedDateFormat(const QLocale& locale);
// "Mar 3, 2025: 1 word" / "…: 12 words" in American English (the count as plain digits).
QString dayAccessibilityLabel(const UsageActivityDay& day, const QLocale& locale);

// The bar chart's geometry and tone for one day.
double maximumDailyWords(const QList<UsageActivityDay>& days);
double barHeight(qint64 words, double maximumWords, double chartHeight);
// Opacity of the accent colour for a day with words; days without words are drawn empty.
double barOpacity(qint64 words, double maximumWords, bool selected);
// A source's share of the largest source, 0–1.
double shareRatio(qint64 words, qint64 maximumWords);

// The dashboard's responsive layout.
struct DashboardLayout {
    bool wide = false;
    int columns = 2;
    double cardHeight = 118;
    double sectionSpacing = 16;
    double minimumColumnWidth = 150;
    double streakStripHeight = 258;
};
DashboardLayout dashboardLayout(double width, double height);

}  // namespace murmo::usageformat
