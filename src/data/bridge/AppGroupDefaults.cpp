#include "data/bridge/AppGroupDefaults.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace murmo {

namespace {

using nlohmann::json;

// An exclusive advisory lock held for the object's life (released when the descriptor closes).
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

AppGroupDefaults::AppGroupDefaults(QString filePath) : path_(std::move(filePath)) {}

std::optional<AppGroupDefaults> AppGroupDefaults::open(const QString& groupIdentifier)
{
    // The group's file sits beside the application's own folder in the configuration base.
    const QString base = QFileInfo(paths::configDir()).path();
    if (!QDir().mkpath(base))
        return std::nullopt;
    return AppGroupDefaults(base + QLatin1Char('/') + groupIdentifier + QStringLiteral(".json"));
}

json AppGroupDefaults::readAll() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return json::object();
    const QByteArray bytes = file.readAll();
    json values = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    // A damaged file reads as empty rather than failing every reader.
    if (values.is_discarded() || !values.is_object())
        return json::object();
    return values;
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
    FileLock lock(path_ + QStringLiteral(".lock"));
    if (!lock.held())
        return false;
    json values = readAll();
    if (!change(values))
        return true;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string text = values.dump();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        return false;
    return file.commit();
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
