#include "shell/SystemClockSync.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace murmo {

namespace {

// Long enough for the bus to start the service on demand.
constexpr int timeoutMs = 3000;

}  // namespace

SystemClockSync::SystemClockSync(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void SystemClockSync::query(std::function<void(ClockSync)> done)
{
    if (!bus_.isConnected()) {
        done(ClockSync::unknown);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.timedate1") << QStringLiteral("NTPSynchronized");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError() || reply.value().variant().metaType().id() != QMetaType::Bool) {
            done(ClockSync::unknown);
            return;
        }
        done(reply.value().variant().toBool() ? ClockSync::synchronized : ClockSync::unsynchronized);
    });
}

}  // namespace murmo
