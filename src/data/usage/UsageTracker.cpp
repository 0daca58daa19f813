#include "data/usage/UsageTracker.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Diagnostics.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "data/DataTexts.h"
#include "data/usage/UsageTextCounting.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace murmo {

const QString UsageTracker::storageKey = settings_keys::usageDailyRecords.key();

namespace {

constexpr std::string_view kTypeName = "UsageTracker";

void sortByDayStart(QList<UsageDailyRecord>& records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const UsageDailyRecord& a, const UsageDailyRecord& b) { return a.dayStart < b.dayStart; });
}

}  // namespace

UsageTracker::UsageTracker(SettingsStore& userDefaults, qint64 retentionDays, QObject* parent)
    : UsageTracker(userDefaults, retentionDays, Environment{}, parent)
{
}

UsageTracker::UsageTracker(SettingsStore& userDefaults, qint64 retentionDays, Environment environment,
                           QObject* parent)
    : QObject(parent), settings_(userDefaults), retentionDays_(retentionDays), environment_(std::move(environment))
{
    snapshot_ = UsageSnapshot(loadDailyRecords());
}

QDateTime UsageTracker::now() const
{
    return environment_.now ? environment_.now() : QDateTime::currentDateTimeUtc();
}

UsageCalendar UsageTracker::calendar() const
{
    return environment_.calendar ? environment_.calendar() : UsageCalendar::current();
}

QList<UsageDailyRecord> UsageTracker::loadDailyRecords()
{
    const QVariant value = settings_.value(storageKey);
    if (value.metaType().id() != QMetaType::QByteArray)
        return {};
    const QByteArray bytes = value.toByteArray();
    auto records = usage_records::decode(bytes);
    if (!records)
        return {};
    lastReadableValue_ = bytes;
    sortByDayStart(*records);
    return *records;
}

bool UsageTracker::saveDailyRecords(const QList<UsageDailyRecord>& records)
{
    const auto bytes = usage_records::encode(records);
    if (!bytes) {
        reportOnce(data_texts::usageNotSavedNotFinite());
        return false;
    }
    // The list about to be written replaces the stored one. When that one could not be read, it
    // may still hold years of history: it is kept as a file before anything is written over it.
    if (settings_.hasStoredValue(storageKey)) {
        const QVariant current = settings_.value(storageKey);
        const bool readable = current.metaType().id() == QMetaType::QByteArray &&
                              (current.toByteArray() == lastReadableValue_ ||
                               usage_records::decode(current.toByteArray()).has_value());
        if (!readable && !keepUnreadableValueAside(current))
            return false;
    }
    settings_.setData(storageKey, *bytes);
    lastReadableValue_ = *bytes;
    lastReport_.clear();
    return true;
}

bool UsageTracker::keepUnreadableValueAside(const QVariant& value)
{
    const QString folder =
        environment_.unreadableCopyFolder.isEmpty() ? paths::dataDir() : environment_.unreadableCopyFolder;
    const QString stem = folder + QStringLiteral("/usage-history-unreadable-") +
                         now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = stem + QStringLiteral(".json");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + QStringLiteral("-%1.json").arg(n);

    const QByteArray content = value.metaType().id() == QMetaType::QByteArray
                                   ? value.toByteArray()
                                   : JsonFileSettingsBackend::encode(QVariantMap{{storageKey, value}});
    QString error;
    if (!QDir().mkpath(folder)) {
        error = data_texts::folderCannotBeCreated();
    } else {
        atomic_file::write(path, content, &error);
    }
    if (!error.isEmpty()) {
        reportOnce(data_texts::usageHistoryNotCopied(QDir::toNativeSeparators(folder), error));
        return false;
    }
    const QString message = data_texts::usageHistoryKeptAside(QDir::toNativeSeparators(path));
    diag::line("⚠️", kTypeName, message);
    diag::systemLog(kTypeName, diag::Level::Error, message);
    return true;
}

void UsageTracker::reportOnce(const QString& message)
{
    if (message == lastReport_)
        return;
    lastReport_ = message;
    diag::line("⚠️", kTypeName, message);
    diag::systemLog(kTypeName, diag::Level::Error, message);
}

QList<UsageDailyRecord> UsageTracker::pruneExpiredRecords(QList<UsageDailyRecord> records,
                                                          const UsageCalendar& calendar,
                                                          const QDateTime& reference) const
{
    std::optional<QDateTime> cutoff;
    if (retentionDays_ != std::numeric_limits<qint64>::min())
        cutoff = calendar.startOfDayMovedBy(reference, -retentionDays_);
    if (cutoff) {
        records.removeIf([&](const UsageDailyRecord& record) { return record.dayStart < *cutoff; });
    }
    sortByDayStart(records);
    return records;
}

void UsageTracker::reloadSnapshot()
{
    publish(loadDailyRecords());
}

void UsageTracker::publish(QList<UsageDailyRecord> records)
{
    snapshot_ = UsageSnapshot(std::move(records));
    emit snapshotChanged();
}

bool UsageTracker::recordSession(const QString& text, const QString& sourceId,
                                 const std::optional<QString>& displayName, const std::optional<QString>& engineName,
                                 double duration, const UsageCalendar& calendar, const QDateTime& endedAt)
{
    const qint64 words = countWords(text);
    if (words < 1)
        return false;
    const qint64 characters = countNonWhitespaceCharacters(text);
    const QDateTime date = endedAt.isValid() ? endedAt : now();

    QList<UsageDailyRecord> records = loadDailyRecords();
    const QString key = makeDayKey(date, calendar);
    auto existing = std::find_if(records.begin(), records.end(),
                                 [&](const UsageDailyRecord& record) { return record.dayKey == key; });
    if (existing != records.end()) {
        existing->applySession(words, characters, sourceId, displayName, engineName, duration);
    } else {
        UsageDailyRecord record(key, calendar.startOfDay(date));
        record.applySession(words, characters, sourceId, displayName, engineName, duration);
        records.append(std::move(record));
    }
    records = pruneExpiredRecords(std::move(records), calendar, date);
    saveDailyRecords(records);
    // Published also when the save failed, so the dashboard shows the dictation just made.
    publish(std::move(records));
    return true;
}

bool UsageTracker::recordSession(const QString& text, UsageTrackingSource source,
                                 const std::optional<QString>& engineName, double duration,
                                 const UsageCalendar& calendar, const QDateTime& endedAt)
{
    return recordSession(text, usage_tracking_source::rawValue(source),
                         usage_tracking_source::fallbackDisplayName(source), engineName, duration, calendar, endedAt);
}

bool UsageTracker::recordSession(const QString& text, const QString& sourceId,
                                 const std::optional<QString>& displayName, const std::optional<QString>& engineName,
                                 double duration)
{
    return recordSession(text, sourceId, displayName, engineName, duration, calendar(), now());
}

}  // namespace murmo
