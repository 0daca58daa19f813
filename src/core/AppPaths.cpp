#include "core/AppPaths.h"

#include "murmo/Version.h"

#include <QDir>
#include <QtGlobal>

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

QString modelsDir()
{
    return dataDir() + QStringLiteral("/Models");
}

}  // namespace murmo::paths
