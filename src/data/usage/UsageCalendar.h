#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace murmo {

// The calendar usage days follow: the Gregorian calendar in one time zone. Days are calendar
// days, so a day across a daylight-saving change is still one day (23 or 25 hours long), and the
// start of a day is its first existing instant (01:00 where a change skips midnight).
class UsageCalendar {
public:
    // The user's current time zone, read at every use, so a change of TZ is followed at once.
    static UsageCalendar current() { return UsageCalendar(); }
    static UsageCalendar inZone(const QTimeZone& zone) { return UsageCalendar(zone); }

    // The calendar date of an instant; invalid when the instant is.
    QDate dateOf(const QDateTime& instant) const;
    // The first instant of a date; invalid when the date is.
    QDateTime startOfDay(const QDate& date) const;
    QDateTime startOfDay(const QDateTime& instant) const { return startOfDay(dateOf(instant)); }
    // The start of the day `days` calendar days from the instant's day; none when the calendar
    // cannot produce it (out of range).
    std::optional<QDateTime> startOfDayMovedBy(const QDateTime& instant, qint64 days) const;

private:
    UsageCalendar() = default;
    explicit UsageCalendar(const QTimeZone& zone) : zone_(zone) {}

    std::optional<QTimeZone> zone_;  // none: local time as the C library sees it (TZ)
};

}  // namespace murmo
