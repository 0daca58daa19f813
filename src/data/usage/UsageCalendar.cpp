#include "data/usage/UsageCalendar.h"

#include <limits>

namespace murmo {

QDate UsageCalendar::dateOf(const QDateTime& instant) const
{
    if (!instant.isValid())
        return {};
    return zone_ ? instant.toTimeZone(*zone_).date() : instant.toLocalTime().date();
}

QDateTime UsageCalendar::startOfDay(const QDate& date) const
{
    if (!date.isValid())
        return {};
    return zone_ ? date.startOfDay(*zone_) : date.startOfDay(Qt::LocalTime);
}

std::optional<QDateTime> UsageCalendar::startOfDayMovedBy(const QDateTime& instant, qint64 days) const
{
    QDate date = dateOf(instant);
    if (!date.isValid())
        return std::nullopt;
    // QDate's day number is a qint64; keep the sum inside it before asking for the date.
    const qint64 julian = date.toJulianDay();
    if ((days > 0 && julian > std::numeric_limits<qint64>::max() - days) ||
        (days < 0 && julian < std::numeric_limits<qint64>::min() - days))
        return std::nullopt;
    QDateTime start = startOfDay(QDate::fromJulianDay(julian + days));
    if (!start.isValid())
        return std::nullopt;
    return start;
}

}  // namespace murmo
