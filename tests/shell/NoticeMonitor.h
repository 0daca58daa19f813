#pragma once

#include "support/QtTestUtils.h"

#include <QProcess>
#include <QString>

namespace murmo::test {

// The notices an application sends the desktop's notification daemon, as a rig's session bus
// (its address given) carries them.
class NoticeMonitor {
public:
    explicit NoticeMonitor(QString busAddress) : address_(std::move(busAddress)) {}
    ~NoticeMonitor()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool start()
    {
        using namespace std::chrono_literals;
        process_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--address"), address_,
                        QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
        return process_.waitForStarted(5000) &&
               waitUntil([&] { return seen().contains("NameAcquired") || seen().contains("member="); }, 5s);
    }
    QString seen()
    {
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_;
    }

private:
    QString address_;
    QProcess process_;
    QString output_;
};

}  // namespace murmo::test
