#pragma once

#include "data/usage/UsageCalendar.h"
#include "data/usage/UsageDailyRecord.h"
#include "data/usage/UsageSnapshot.h"
#include "data/usage/UsageTrackingSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace murmo {

class SettingsStore;

// Counts dictation per calendar day into the settings store ("usage.dailyRecords.v1") and
// publishes the records as a UsageSnapshot. Lives on the main thread for the whole process.
// Every recorded session re-reads the stored list, so records written by another instance are
// kept; nothing else is cached but the published snapshot.
class UsageTracker : public QObject {
    Q_OBJECT
    Q_PROPERTY(murmo::UsageSnapshot snapshot READ snapshot NOTIFY snapshotChanged)
public:
    static const QString storageKey;

    using Clock = std::function<QDateTime()>;
    using CalendarProvider = std::function<UsageCalendar()>;

    struct Environment {
        Clock now;                      // default: the system clock
        CalendarProvider calendar;      // default: the user's current calendar and time zone
        QString unreadableCopyFolder;   // default: Murmo's data folder
    };

    // Reads the stored records and publishes them; does not prune.
    UsageTracker(SettingsStore& userDefaults, qint64 retentionDays, QObject* parent = nullptr);
    UsageTracker(SettingsStore& userDefaults, qint64 retentionDays, Environment environment, QObject* parent = nullptr);

    SettingsStore& userDefaults() const { return settings_; }
    qint64 retentionDays() const { return retentionDays_; }
    const UsageSnapshot& snapshot() const { return snapshot_; }

    // The stored records sorted by day start; empty when nothing is stored or the stored value
    // cannot be read. Always reads the store.
    QList<UsageDailyRecord> loadDailyRecords();
    // Stores the records. A stored value that could not be read is first copied aside, and
    // nothing is written when that copy fails; records holding a non-finite number are not
    // written at all. Returns whether the records were stored.
    bool saveDailyRecords(const QList<UsageDailyRecord>& records);
    // The records whose day start is at or after the start of the day `retentionDays` calendar
    // days before the reference date's day, sorted by day start.
    QList<UsageDailyRecord> pruneExpiredRecords(QList<UsageDailyRecord> records, const UsageCalendar& calendar,
                                                const QDateTime& reference) const;
    // Publishes the stored records.
    void reloadSnapshot();
    // Publishes the records, sorted by day start.
    void publish(QList<UsageDailyRecord> records);

    // Counts one finished dictation into the day of `endedAt`, prunes, saves and publishes.
    // Returns false, touching nothing, when the text holds no word.
    bool recordSession(const QString& text, const QString& sourceId, const std::optional<QString>& displayName,
                       const std::optional<QString>& engineName, double duration, const UsageCalendar& calendar,
                       const QDateTime& endedAt);
    bool recordSession(const QString& text, UsageTrackingSource source, const std::optional<QString>& engineName,
                       double duration, const UsageCalendar& calendar, const QDateTime& endedAt);
    // The same with the current calendar, ended now.
    bool recordSession(const QString& text, const QString& sourceId, const std::optional<QString>& displayName,
                       const std::optional<QString>& engineName, double duration);

    QDateTime now() const;
    UsageCalendar calendar() const;

signals:
    void snapshotChanged();

private:
    bool keepUnreadableValueAside(const QVariant& value);
    void reportOnce(const QString& message);

    SettingsStore& settings_;
    qint64 retentionDays_;
    Environment environment_;
    UsageSnapshot snapshot_;
    // The last stored value this tracker read or wrote and knows to be readable, so a save need
    // not decode it again.
    QByteArray lastReadableValue_;
    QString lastReport_;
};

}  // namespace murmo
