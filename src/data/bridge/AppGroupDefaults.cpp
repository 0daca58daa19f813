#include "data/bridge/AppGroupDefaults.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Diagnostics.h"
#include "core/SystemError.h"
#include "data/DataTexts.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo {

namespace {

using nlohmann::json;

constexpr char kTypeName[] = "AppGroupDefaults";

void warn(const QString& message)
{
    diag::line("⚠️", kTypeName, message);
}

// An exclusive advisory lock held for the object's life (released when the descriptor closes).
// The lock file is never followed through a link, and only a regular file is locked: a link
// planted in its place must not make us create or lock a file elsewhere.
class FileLock {
public:
    FileLock(const QString& path, std::chrono::milliseconds timeout)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                     0600);
        if (fd_ < 0) {
            problem_ = data_texts::sharedLockNotOpened(path, systemErrorText(errno));
            return;
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            problem_ = data_texts::sharedLockNotOpened(path, data_texts::notARegularFile());
            release();
            return;
        }
        // Another program holding the lock for ever (hung, stopped in a debugger) must not hang us.
        if (!acquireWithin(path, timeout))
            release();
    }
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const QString& problem() const { return problem_; }

private:
    // Waits for the lock until the deadline. Rather than sleeping blind between attempts, it
    // waits for the holder to close the lock file (inotify), so a writer that lets go is followed
    // at once, as a blocking flock() would be, and a busy writer cannot starve the others.
    bool acquireWithin(const QString& path, std::chrono::milliseconds timeout)
    {
        const QDeadlineTimer deadline(timeout);
        int watch = -1;
        bool acquired = false;
        while (true) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                acquired = true;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                problem_ = data_texts::sharedLockNotOpened(path, systemErrorText(errno));
                break;
            }
            if (deadline.hasExpired()) {
                problem_ = data_texts::sharedFileStaysLocked(path);
                break;
            }
            if (watch < 0) {
                // Watching first, then trying again, loses no close that happens in between.
                watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
                if (watch >= 0)
                    ::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_CLOSE_WRITE | IN_DONT_FOLLOW);
                continue;
            }
            // A holder that unlocks without closing is seen at the next poll.
            pollfd ready{watch, POLLIN, 0};
            ::poll(&ready, 1, int(std::min<qint64>(deadline.remainingTime(), 20)));
            char events[512];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        if (watch >= 0)
            ::close(watch);
        return acquired;
    }

    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    QString problem_;
};

// The file's bytes, or nothing when there is no file or it cannot be read.
std::optional<QByteArray> readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<json> decodeObject(const QByteArray& bytes)
{
    json values = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (values.is_discarded() || !values.is_object())
        return std::nullopt;
    return values;
}

// The top-level members of a damaged file whose values are whole numbers that arrived whole
// (followed by "," or "}"): the counters a new file must go on from.
json salvageWholeNumbers(const QByteArray& bytes)
{
    static const QRegularExpression member(QStringLiteral(R"re("((?:[^"\\]|\\.)*)"\s*:\s*(-?[0-9]{1,18})(?=\s*[,}]))re"));
    json salvaged = json::object();
    const QString text = QString::fromUtf8(bytes);
    for (auto it = member.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const json name = json::parse("\"" + match.captured(1).toStdString() + "\"", nullptr, false);
        if (name.is_string())
            salvaged[name.get<std::string>()] = match.captured(2).toLongLong();
    }
    return salvaged;
}

QString asidePath(const QString& path)
{
    const QString stem =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QStringLiteral("-%1").arg(n);
    return aside;
}

}  // namespace

AppGroupDefaults::AppGroupDefaults(QString filePath) : path_(std::move(filePath)) {}

std::optional<AppGroupDefaults> AppGroupDefaults::open(const QString& groupIdentifier)
{
    // The group's file sits beside the application's own folder in the configuration base.
    const QString base = paths::configHome();
    if (!QDir().mkpath(base))
        return std::nullopt;
    return AppGroupDefaults(base + QLatin1Char('/') + groupIdentifier + QStringLiteral(".json"));
}

json AppGroupDefaults::readAll() const
{
    const std::optional<QByteArray> bytes = readBytes(path_);
    if (!bytes)
        return json::object();
    // A damaged file reads as empty rather than failing every reader; only a writer, holding the
    // lock, may move it aside.
    return decodeObject(*bytes).value_or(json::object());
}

json AppGroupDefaults::readForChange()
{
    recovering_ = false;
    const std::optional<QByteArray> bytes = readBytes(path_);
    if (!bytes || bytes->trimmed().isEmpty())
        return json::object();
    if (std::optional<json> values = decodeObject(*bytes))
        return *values;
    // Replacing it would throw away what another program wrote there: keep it beside the file.
    const QString aside = asidePath(path_);
    if (!QFile::rename(path_, aside)) {
        warn(data_texts::sharedFileNotMovedAside(path_));
        return json();
    }
    warn(data_texts::sharedFileKeptAside(path_, aside));
    recovering_ = true;
    return salvageWholeNumbers(*bytes);
}

json AppGroupDefaults::value(const QString& key) const
{
    const json values = readAll();
    const auto it = values.find(key.toStdString());
    return it == values.end() ? json() : *it;
}

bool AppGroupDefaults::contains(const QString& key) const
{
    return !value(key).is_null();
}

bool AppGroupDefaults::modify(const std::function<bool(json& values)>& change)
{
    FileLock lock(path_ + QStringLiteral(".lock"), lockTimeout_);
    if (!lock.held()) {
        warn(lock.problem());
        return false;
    }
    json values = readForChange();
    if (values.is_null())
        return false;
    const bool changed = change(values);
    recovering_ = false;
    if (!changed)
        return true;
    const std::string text = values.dump();
    QString reason;
    atomic_file::Options options;
    options.newFileMode = 0600;
    if (!atomic_file::write(path_, QByteArray(text.data(), qsizetype(text.size())), &reason, options)) {
        warn(data_texts::sharedFileNotWritten(path_, reason));
        return false;
    }
    return true;
}

bool AppGroupDefaults::set(const QString& key, const json& value)
{
    return modify([&](json& values) {
        values[key.toStdString()] = value;
        return true;
    });
}

bool AppGroupDefaults::remove(const QString& key)
{
    return modify([&](json& values) { return values.erase(key.toStdString()) > 0; });
}

}  // namespace murmo
