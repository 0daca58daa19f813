#include "core/AppPaths.h"
#include "murmo/Version.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(murmo::version::kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(murmo::version::kVersion));

    QTextStream out(stdout);
    out << "Murmo " << murmo::version::kVersion << " (build " << murmo::version::kBuildNumber << ", "
        << murmo::version::kApplicationIdentifier << ")\n"
        << "data: " << murmo::paths::dataDir() << "\n"
        << "config: " << murmo::paths::configDir() << "\n"
        << "cache: " << murmo::paths::cacheDir() << "\n"
        << "models: " << murmo::paths::modelsDir() << "\n";
    return 0;
}
