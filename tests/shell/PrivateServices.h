#pragma once

// Desktop services a test starts for one murmo program of its own, apart from the suite's: a
// session bus (with its accessibility bus when asked), and a PulseAudio daemon that can come up
// after the program. Everything they start ends with them.

#include "support/QtTestUtils.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <optional>

namespace murmo::test {

inline void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

class PrivateSessionBus {
public:
    ~PrivateSessionBus()
    {
        if (!connectionName_.isEmpty())
            QDBusConnection::disconnectFromBus(connectionName_);
        endProcess(accessibility_);
        endProcess(daemon_);
    }

    // Starts the bus, and the accessibility bus on it when `withAccessibility`; false when either
    // is not installed or does not answer.
    bool start(bool withAccessibility)
    {
        daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted() || !waitUntil([&] { return daemon_.canReadLine(); }, std::chrono::seconds(20)))
            return false;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        connectionName_ = QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!bus().isConnected())
            return false;
        if (!withAccessibility)
            return true;
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFile::exists(launcher))
            return false;
        accessibility_.setProcessEnvironment(environment());
        accessibility_.start(launcher, {"--launch-immediately"});
        return accessibility_.waitForStarted() && waitUntil([&] { return accessibilityAnswers(); }, std::chrono::seconds(20));
    }

    QString address() const { return address_; }
    QDBusConnection bus() const { return QDBusConnection::connectToBus(address_, connectionName_); }
    // The system environment with this bus as the session bus.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        return env;
    }

    // org.a11y.Status.IsEnabled: whether toolkits and Murmo use the accessibility bus.
    std::optional<bool> accessibilityEnabled() const
    {
        QDBusMessage get = statusCall(QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
        const QDBusReply<QDBusVariant> reply = bus().call(get);
        if (!reply.isValid())
            return std::nullopt;
        return reply.value().variant().toBool();
    }
    bool setAccessibilityEnabled(bool enabled) const
    {
        QDBusMessage set = statusCall(QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
        return bus().call(set).type() == QDBusMessage::ReplyMessage;
    }

private:
    QDBusMessage statusCall(const QString& method) const
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                              QStringLiteral("org.freedesktop.DBus.Properties"), method);
    }
    bool accessibilityAnswers() const
    {
        const QDBusMessage reply = bus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    QProcess daemon_;
    QProcess accessibility_;
    QString address_;
    QString connectionName_;
};

// A PulseAudio daemon on a socket of its own with one virtual microphone; the socket's address
// can be handed to a program before the daemon runs.
class LatePulseServer {
public:
    LatePulseServer() { QDir().mkpath(dir_.filePath("runtime")); }
    ~LatePulseServer() { endProcess(daemon_); }

    static bool isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty(); }
    // What the daemon printed (why it did not start).
    QString log() { return QString::fromLocal8Bit(daemon_.readAll()); }
    // PULSE_SERVER for clients.
    QString serverAddress() const { return QStringLiteral("unix:") + dir_.filePath("native"); }

    // Starts the daemon and waits until it answers.
    bool start()
    {
        QFile config(dir_.filePath("default.pa"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                    "load-module module-null-sink sink_name=late_null\n"
                                    "load-module module-remap-source source_name=late_mic master=late_null.monitor "
                                    "channels=1 channel_map=mono remix=yes\n"
                                    "set-default-source late_mic\n")
                         .arg(dir_.filePath("native"))
                         .toUtf8());
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.filePath("runtime"));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.filePath("state"));
        // The suite's own daemon holds org.PulseAudio1 on the session bus: this one stays off it.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        daemon_.setProcessEnvironment(env);
        daemon_.setProcessChannelMode(QProcess::MergedChannels);
        daemon_.start(QStringLiteral("pulseaudio"),
                      {"-n", "-F", config.fileName(), "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                       "--disallow-module-loading=no"});
        if (!daemon_.waitForStarted())
            return false;
        return waitUntil([&] {
            QProcess info;
            QProcessEnvironment client = QProcessEnvironment::systemEnvironment();
            client.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
            info.setProcessEnvironment(client);
            info.start(QStringLiteral("pactl"), {"info"});
            return info.waitForFinished(5000) && info.exitCode() == 0;
        });
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
};

}  // namespace murmo::test
