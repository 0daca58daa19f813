// The suite's desktop portal as a program of its own, for a test that runs murmo in a desktop rig:
// the fake backend and the real xdg-desktop-portal frontend on this process's session bus
// (DBUS_SESSION_BUS_ADDRESS). It prints "ready" once the frontend serves the portal, then takes
// one command a line on its standard input:
//   activate <shortcut>     the user presses a shortcut the desktop bound
//   deactivate <shortcut>   the user lets go of it
// and answers each with "done <command>". The end of its input ends it and its frontend.
#include "support/FakePortal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir folder;
    if (address.isEmpty() || !folder.isValid() || !murmo::test::PortalFrontend::isInstalled()) {
        say(QStringLiteral("error: no session bus, no folder or no xdg-desktop-portal"));
        return 1;
    }
    const QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("backend"));
    murmo::test::FakePortalBackend backend(bus);
    if (!backend.isRegistered()) {
        say(QStringLiteral("error: the backend could not take its name"));
        return 1;
    }
    murmo::test::PortalFrontend frontend(folder.path());
    if (const QString why = frontend.start(address); !why.isEmpty()) {
        say(QStringLiteral("error: ") + why);
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, length);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() == 2 && words[0] == QLatin1String("activate"))
                backend.activate(words[1]);
            else if (words.size() == 2 && words[0] == QLatin1String("deactivate"))
                backend.deactivate(words[1]);
            else {
                say(QStringLiteral("error: unknown command ") + line);
                continue;
            }
            say(QStringLiteral("done ") + line);
        }
    });
    say(QStringLiteral("ready"));
    const int status = QCoreApplication::exec();
    frontend.stop();
    return status;
}
