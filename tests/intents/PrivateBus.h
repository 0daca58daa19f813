#pragma once

#include "support/TestProcesses.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace murmo::test {

// A session bus of the test's own, so the service can own com.murmo.Murmo while other tests run,
// and so D-Bus activation can be tried with a service file of the test's choosing. The bus's
// policy is the standard session policy (only this user may connect).
class PrivateBus {
public:
    PrivateBus()
    {
        QDir(dir.path()).mkdir(QStringLiteral("services"));
        QFile config(dir.filePath(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig>\n"
                                    "  <type>session</type>\n"
                                    "  <listen>unix:dir=%1</listen>\n"
                                    "  <servicedir>%2</servicedir>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n")
                         .arg(dir.path(), servicesDir())
                         .toUtf8());
        config.close();
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                             QStringLiteral("--config-file=") + config.fileName()});
        endWithTheTest(daemon);
        daemon.start();
        if (!daemon.waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("murmo-test-bus-%1").arg(quintptr(this))));
    }

    ~PrivateBus()
    {
        if (connection)
            QDBusConnection::disconnectFromBus(connection->name());
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    bool isValid() const { return connection && connection->isConnected(); }
    QDBusConnection& bus() { return *connection; }
    QString servicesDir() const { return dir.filePath(QStringLiteral("services")); }

    // An environment whose session bus is this one.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        return env;
    }

    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    std::unique_ptr<QDBusConnection> connection;
};

}  // namespace murmo::test
