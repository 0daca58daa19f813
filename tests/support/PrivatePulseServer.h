#pragma once

#include "support/QtTestUtils.h"
#include "support/TestProcesses.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <memory>

namespace murmo::test {

// A PulseAudio daemon of the test's own, so it can be killed and brought back (as a sound server
// restarts under a running program). `modules` are the lines of its configuration after its
// socket; `keepSinkTicking` names a null sink that a quiet low-latency recording keeps rendering
// in short blocks, as a sound card does (idle, a null sink renders in blocks of seconds, and a
// microphone on its monitor would start late).
class PrivatePulseServer {
public:
    PrivatePulseServer(const QString& dir, const QString& modules, QString keepSinkTicking = {})
        : dir_(dir), keptSink_(std::move(keepSinkTicking))
    {
        QDir().mkpath(dir_ + "/runtime");
        QFile config(dir_ + "/default.pa");
        if (config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            config.write(QString("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n")
                             .arg(dir_)
                             .toUtf8());
            config.write(modules.toUtf8());
        }
    }
    ~PrivatePulseServer() { kill(); }

    QString address() const { return "unix:" + dir_ + "/native"; }

    // The environment that makes libpulse, pactl and paplay reach this daemon and nothing else.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address());
        return env;
    }

    // Starts the daemon and waits until it answers (and the kept sink renders).
    bool start(std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        process_ = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_RUNTIME_PATH", dir_ + "/runtime");
        env.insert("PULSE_STATE_PATH", dir_ + "/state");
        env.remove("PULSE_SERVER");
        // Off the session bus: the suite's daemon already holds the server's bus name there.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process_->setProcessEnvironment(env);
        // A test that crashes or is killed on timeout must not leave a daemon running for good
        // (it never exits when idle): the daemon dies with this process.
        endWithTheTest(*process_);
        process_->start("pulseaudio", {"-n", "-F", dir_ + "/default.pa", "--daemonize=no", "--exit-idle-time=-1",
                                       "--use-pid-file=no", "--log-target=file:" + dir_ + "/daemon.log"});
        if (!process_->waitForStarted(5000))
            return false;
        const bool answers = waitUntil(
            [&] {
                QProcess probe;
                probe.setProcessEnvironment(clientEnvironment());
                probe.start("pactl", {"info"});
                return probe.waitForFinished(5000) && probe.exitCode() == 0;
            },
            patience);
        if (!answers || keptSink_.isEmpty())
            return answers;
        keeper_ = std::make_unique<QProcess>();
        keeper_->setProcessEnvironment(clientEnvironment());
        endWithTheTest(*keeper_);
        keeper_->start("pacat", {"--record", "-d", keptSink_ + ".monitor", "--latency-msec=10", "--rate=1000",
                                 "--channels=1", "--format=u8", "--raw"});
        // Its first bytes show the sink has left its long first block.
        return keeper_->waitForStarted(5000) && waitUntil([&] { return keeper_->bytesAvailable() > 0; }, patience);
    }

    // Ends the daemon at once, as a crash does; its clients lose their connection.
    void kill()
    {
        if (keeper_) {
            keeper_->kill();
            keeper_->waitForFinished(5000);
            keeper_.reset();
        }
        if (!process_)
            return;
        process_->kill();
        process_->waitForFinished(5000);
        QFile::remove(dir_ + "/native");
        process_.reset();
    }

private:
    QString dir_;
    QString keptSink_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QProcess> keeper_;
};

}  // namespace murmo::test
