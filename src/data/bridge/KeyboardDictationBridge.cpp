#include "data/bridge/KeyboardDictationBridge.h"

#include "data/notes/NotesStorageConfiguration.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <utility>

namespace murmo {

namespace {

using nlohmann::json;

constexpr std::array<std::pair<KeyboardDictationCommand, const char*>, 4> kCommands{{
    {KeyboardDictationCommand::start, "start"},
    {KeyboardDictationCommand::stop, "stop"},
    {KeyboardDictationCommand::reset, "reset"},
    {KeyboardDictationCommand::switchModel, "switchModel"},
}};

constexpr std::array<std::pair<KeyboardDictationReadinessPhase, const char*>, 7> kPhases{{
    {KeyboardDictationReadinessPhase::unknown, "unknown"},
    {KeyboardDictationReadinessPhase::notReady, "notReady"},
    {KeyboardDictationReadinessPhase::needsActivation, "needsActivation"},
    {KeyboardDictationReadinessPhase::warming, "warming"},
    {KeyboardDictationReadinessPhase::ready, "ready"},
    {KeyboardDictationReadinessPhase::listening, "listening"},
    {KeyboardDictationReadinessPhase::error, "error"},
}};

template <typename Table, typename Enum>
QString rawOf(const Table& table, Enum value)
{
    for (const auto& [entry, raw] : table)
        if (entry == value)
            return QString::fromLatin1(raw);
    return {};
}

template <typename Enum, typename Table>
std::optional<Enum> fromRaw(const Table& table, const QString& raw)
{
    for (const auto& [entry, text] : table)
        if (raw == QLatin1String(text))
            return entry;
    return std::nullopt;
}

std::mutex& posterMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString&)>& testPoster()
{
    static std::function<void(const QString&)> poster;
    return poster;
}

// Runs `fn` on the given store, or on the group's own store when none is given; the empty
// result when that cannot be opened.
template <typename Result, typename Fn>
Result withDefaults(AppGroupDefaults* defaults, Result empty, Fn&& fn)
{
    if (defaults)
        return fn(*defaults);
    std::optional<AppGroupDefaults> shared = KeyboardDictationBridge::sharedDefaults();
    if (!shared)
        return empty;
    return fn(*shared);
}

double secondsSince1970(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
}

double readDouble(const json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    return 0.0;
}

qint64 readInteger(const json& value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const std::uint64_t v = value.get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                  : static_cast<qint64>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!(v > -9.2e18 && v < 9.2e18))
            return 0;
        return static_cast<qint64>(v);
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return 0;
}

bool readBool(const json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
    }
    return false;
}

bool isFresh(AppGroupDefaults& defaults, const char* key, const QDateTime& now, double maximumAge)
{
    const double stamp = readDouble(defaults.value(QString::fromLatin1(key)));
    if (!(stamp > 0.0))
        return false;
    const double age = secondsSince1970(now) - stamp;
    // A stamp ahead of now (a clock set back, or a bogus write) says nothing about liveness.
    return age >= 0.0 && age <= maximumAge;
}

// Increments the integer under `key` in `values`; nothing at the largest value. When the file
// was damaged and the counter could not be read back from it, it goes on from the seconds since
// 1970: no counter of posts comes near that, so the revision still never goes back and the other
// side still sees a newer one.
std::optional<qint64> increment(json& values, const char* key, bool recoveringFromDamage)
{
    const auto it = values.find(key);
    qint64 current = it == values.end() ? 0 : readInteger(*it);
    if (it == values.end() && recoveringFromDamage)
        current = QDateTime::currentSecsSinceEpoch();
    if (current == std::numeric_limits<qint64>::max())
        return std::nullopt;
    const qint64 next = current + 1;
    values[key] = static_cast<std::int64_t>(next);
    return next;
}

}  // namespace

QString rawValue(KeyboardDictationCommand command)
{
    return rawOf(kCommands, command);
}

std::optional<KeyboardDictationCommand> keyboardDictationCommandFromRaw(const QString& raw)
{
    return fromRaw<KeyboardDictationCommand>(kCommands, raw);
}

QString rawValue(KeyboardDictationReadinessPhase phase)
{
    return rawOf(kPhases, phase);
}

std::optional<KeyboardDictationReadinessPhase> keyboardDictationReadinessPhaseFromRaw(const QString& raw)
{
    return fromRaw<KeyboardDictationReadinessPhase>(kPhases, raw);
}

namespace KeyboardDictationBridge {

std::optional<AppGroupDefaults> sharedDefaults()
{
    return AppGroupDefaults::open(QString::fromLatin1(NotesStorageConfiguration::appGroupIdentifier));
}

void recordHostHeartbeat(AppGroupDefaults* defaults, const QDateTime& date)
{
    withDefaults(defaults, false,
                 [&](AppGroupDefaults& d) { return d.set(QString::fromLatin1(hostHeartbeatKey), secondsSince1970(date)); });
}

bool isHostHeartbeatFresh(AppGroupDefaults* defaults, const QDateTime& now, double maximumAge)
{
    return withDefaults(defaults, false,
                        [&](AppGroupDefaults& d) { return isFresh(d, hostHeartbeatKey, now, maximumAge); });
}

void recordKeyboardHeartbeat(AppGroupDefaults* defaults, const QDateTime& date)
{
    // Every write of the store reaches the disk before it returns.
    withDefaults(defaults, false, [&](AppGroupDefaults& d) {
        return d.set(QString::fromLatin1(keyboardHeartbeatKey), secondsSince1970(date));
    });
}

bool isKeyboardHeartbeatFresh(AppGroupDefaults* defaults, const QDateTime& now, double maximumAge)
{
    return withDefaults(defaults, false,
                        [&](AppGroupDefaults& d) { return isFresh(d, keyboardHeartbeatKey, now, maximumAge); });
}

QString partialTranscriptKey(const QString& sessionID)
{
    return QString::fromLatin1(partialTranscriptPrefix) + sessionID;
}

QString finalTranscriptKey(const QString& sessionID)
{
    return QString::fromLatin1(finalTranscriptPrefix) + sessionID;
}

QString insertedTranscriptKey(const QString& sessionID)
{
    return QString::fromLatin1(insertedTranscriptPrefix) + sessionID;
}

QString diagnosticLine(const QString& source, const QString& message, const std::optional<QString>& sessionID,
                       const std::map<QString, QString>& metadata, const QDateTime& date)
{
    // QString::number always writes a point, whatever the locale.
    QString line = QLatin1Char('[') + QString::number(secondsSince1970(date), 'f', 3) + QStringLiteral("] ") + source +
                   QStringLiteral(": ") + message;
    if (sessionID)
        line += QStringLiteral(" session=") + *sessionID;
    if (!metadata.empty()) {
        // QString's operator< compares UTF-16 code units; sort by code point instead.
        std::vector<std::pair<std::u32string, QString>> entries;
        for (const auto& [key, value] : metadata)
            entries.emplace_back(key.toStdU32String(), key + QLatin1Char('=') + value);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList parts;
        for (const auto& entry : entries)
            parts << entry.second;
        line += QLatin1Char(' ') + parts.join(QLatin1Char(' '));
    }
    return line;
}

void appendDiagnostic(const QString& source, const QString& message, const std::optional<QString>& sessionID,
                      const std::map<QString, QString>& metadata, AppGroupDefaults* defaults, const QDateTime& date)
{
    const std::string line = diagnosticLine(source, message, sessionID, metadata, date).toStdString();
    withDefaults(defaults, false, [&](AppGroupDefaults& d) {
        return d.modify([&](json& values) {
            json log = json::array();
            const auto it = values.find(diagnosticLogKey);
            if (it != values.end() && it->is_array() &&
                std::all_of(it->begin(), it->end(), [](const json& entry) { return entry.is_string(); }))
                log = *it;
            log.push_back(line);
            if (log.size() > static_cast<std::size_t>(maximumDiagnosticLines))
                log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - maximumDiagnosticLines));
            values[diagnosticLogKey] = std::move(log);
            return true;
        });
    });
}

QStringList diagnosticLog(AppGroupDefaults* defaults)
{
    return withDefaults(defaults, QStringList(), [&](AppGroupDefaults& d) {
        const json log = d.value(QString::fromLatin1(diagnosticLogKey));
        QStringList lines;
        if (!log.is_array())
            return lines;
        for (const json& entry : log) {
            if (!entry.is_string())
                return QStringList();
            lines << QString::fromStdString(entry.get<std::string>());
        }
        return lines;
    });
}

void clearDiagnosticLog(AppGroupDefaults* defaults)
{
    withDefaults(defaults, false, [&](AppGroupDefaults& d) { return d.remove(QString::fromLatin1(diagnosticLogKey)); });
}

bool isServiceEnabled(AppGroupDefaults* defaults)
{
    return withDefaults(defaults, false, [&](AppGroupDefaults& d) {
        const json value = d.value(QString::fromLatin1(serviceEnabledKey));
        return value.is_null() ? true : readBool(value);
    });
}

bool ensureServiceEnabledDefault(AppGroupDefaults* defaults)
{
    return withDefaults(defaults, false, [&](AppGroupDefaults& d) {
        bool enabled = true;
        const bool written = d.modify([&](json& values) {
            const auto it = values.find(serviceEnabledKey);
            if (it != values.end() && !it->is_null()) {
                enabled = readBool(*it);
                return false;
            }
            values[serviceEnabledKey] = true;
            return true;
        });
        return written && enabled;
    });
}

std::optional<qint64> postCommand(KeyboardDictationCommand command, const std::optional<QString>& sessionID,
                                  const std::optional<QString>& modelID, AppGroupDefaults* defaults)
{
    const std::optional<qint64> revision =
        withDefaults(defaults, std::optional<qint64>(), [&](AppGroupDefaults& d) -> std::optional<qint64> {
            std::optional<qint64> next;
            // All keys, the revision included, land in one write that reaches the disk before
            // anyone is told.
            const bool written = d.modify([&](json& values) {
                values[commandKey] = rawValue(command).toStdString();
                if (sessionID)
                    values[commandSessionIDKey] = sessionID->toStdString();
                else
                    values.erase(commandSessionIDKey);
                if (modelID)
                    values[commandModelIDKey] = modelID->toStdString();
                else
                    values.erase(commandModelIDKey);
                values[commandTimestampKey] = secondsSince1970(QDateTime::currentDateTimeUtc());
                next = increment(values, commandRevisionKey, d.isRecoveringFromDamage());
                return next.has_value();
            });
            return written ? next : std::nullopt;
        });
    if (revision)
        postDarwinNotification(QString::fromLatin1(commandChangedNotification));
    return revision;
}

void postDarwinNotification(const QString& name)
{
    {
        std::lock_guard lock(posterMutex());
        if (testPoster()) {
            testPoster()(name);
            return;
        }
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/murmo/keyboard"), name.left(dot), name.mid(dot + 1));
    QDBusConnection::sessionBus().send(signal);
}

std::optional<qint64> bumpTranscriptRevision(AppGroupDefaults* defaults)
{
    const std::optional<qint64> revision =
        withDefaults(defaults, std::optional<qint64>(), [&](AppGroupDefaults& d) -> std::optional<qint64> {
            std::optional<qint64> next;
            const bool written = d.modify([&](json& values) {
                next = increment(values, transcriptRevisionKey, d.isRecoveringFromDamage());
                return next.has_value();
            });
            return written ? next : std::nullopt;
        });
    if (revision)
        postDarwinNotification(QString::fromLatin1(transcriptChangedNotification));
    return revision;
}

void clearSessionTranscripts(const QString& sessionID, AppGroupDefaults* defaults)
{
    withDefaults(defaults, false, [&](AppGroupDefaults& d) {
        return d.modify([&](json& values) {
            for (const QString& key :
                 {partialTranscriptKey(sessionID), finalTranscriptKey(sessionID), insertedTranscriptKey(sessionID)})
                values.erase(key.toStdString());
            return true;
        });
    });
}

void setNotificationPosterForTesting(std::function<void(const QString& name)> poster)
{
    std::lock_guard lock(posterMutex());
    testPoster() = std::move(poster);
}

}  // namespace KeyboardDictationBridge

}  // namespace murmo
