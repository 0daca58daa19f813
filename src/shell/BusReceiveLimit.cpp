#include "shell/BusReceiveLimit.h"

#include <QDBusError>

#include <dbus/dbus.h>

#include <limits>

namespace murmo {

bool liftReceiveThrottle(const QDBusConnection& bus, QString* problem)
{
    auto* connection = static_cast<DBusConnection*>(bus.internalPointer());
    if (!bus.isConnected() || !connection) {
        if (problem)
            *problem = bus.lastError().isValid() ? bus.lastError().message() : QStringLiteral("not connected");
        return false;
    }
    // libdbus calls the throttle's notice only when the total crosses the limit, which it now
    // never does, so Qt is never asked to turn reading on or off from the main thread.
    dbus_connection_set_max_received_size(connection, std::numeric_limits<long>::max());
    return true;
}

}  // namespace murmo
