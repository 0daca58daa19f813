#include "core/AppPaths.h"

#include "murmo/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo::paths {

namespace {

// The XDG base-directory rule: a relative or empty value is ignored.
QString xdgBase(const char* variable, const QString& fallbackUnderHome)
{
    QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallbackUnderHome;
}

QString appFolder(const char* variable, const QString& fallbackUnderHome)
{
    return xdgBase(variable, fallbackUnderHome) + QLatin1Char('/') + QLatin1String(version::kApplicationName);
}

}  // namespace

QString dataDir()
{
    return appFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString configDir()
{
    return appFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString cacheDir()
{
    return appFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString configHome()
{
    return xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString modelsDir()
{
    return dataDir() + QStringLiteral("/Models");
}

bool makePrivateFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivateFolder(parent))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

bool makeOwnFolder(const QString& folder)
{
    if (!makePrivateFolder(folder))
        return false;
    restrictToOwner(folder);
    return true;
}

void restrictToOwner(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != ::geteuid())
        return;
    if ((info.st_mode & 077) != 0)
        ::chmod(native.constData(), info.st_mode & 07700);
}

}  // namespace murmo::paths
