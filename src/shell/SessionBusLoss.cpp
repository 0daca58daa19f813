#include "shell/SessionBusLoss.h"

namespace murmo {

SessionBusLoss::SessionBusLoss(const QDBusConnection& bus, QObject* parent) : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // libdbus hands every connection this signal of its own when the socket closes; it never
    // travels on the bus, so it comes whatever the bus does.
    QDBusConnection watched = bus;
    watching_ = watched.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                                SLOT(onDisconnected()));
}

void SessionBusLoss::onDisconnected()
{
    if (told_)
        return;
    told_ = true;
    emit lost();
}

}  // namespace murmo
