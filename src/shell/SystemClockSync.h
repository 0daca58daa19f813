#pragma once

#include "core/ClockSync.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace murmo {

// Whether the system clock is synchronized, as systemd-timedated says (org.freedesktop.timedate1,
// property NTPSynchronized, on the system bus). Never waits: the answer comes on the main thread
// once the service replies, unknown without a system bus, without the service (containers) or
// without a reply within the bound.
class SystemClockSync : public QObject {
public:
    explicit SystemClockSync(QDBusConnection bus, QObject* parent = nullptr);

    // Calls `done` once with the answer; at once when no bus is connected.
    void query(std::function<void(ClockSync)> done);

private:
    QDBusConnection bus_;
};

}  // namespace murmo
