#pragma once

#include "data/usage/UsageDailyRecord.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtGlobal>

#include <ctime>

namespace murmo::test {

// Puts the process in a time zone for the life of the object (local-time conversions read TZ).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
        : hadValue_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadValue_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadValue_;
    QByteArray previous_;
};

// A wall-clock time in the process's time zone.
inline QDateTime localTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

inline QDateTime localDayStart(int year, int month, int day)
{
    return QDate(year, month, day).startOfDay(Qt::LocalTime);
}

// A day's record with only totals set, as the statistics read it.
inline UsageDailyRecord dayRecord(int year, int month, int day, qint64 words, double seconds = 0, qint64 sessions = 1)
{
    UsageDailyRecord record(makeDayKey(QDate(year, month, day)), localDayStart(year, month, day));
    record.totalWords = words;
    record.sessionCount = sessions;
    record.dictationDuration = seconds;
    return record;
}

}  // namespace murmo::test
