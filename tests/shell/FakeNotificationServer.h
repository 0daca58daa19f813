#pragma once

// The desktop's notification server for tests: records each notice a program sends on the bus
// it is registered on, as "title|body". It answers from the test's main thread while that thread
// turns its event loop (waitUntil).

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace murmo::test {

class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // False when the name or the object could not be registered on `bus`.
    bool registerOn(QDBusConnection bus)
    {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots)
            && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QStringList shown;
    // The notice each of `shown` replaced (0: none), and the notices closed by their sender.
    QList<uint> replaced;
    QList<uint> closed;

public slots:
    // A notice gets the number of its showing, unless it replaces one, whose id it keeps.
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        shown << summary + QLatin1Char('|') + body;
        replaced << replacesId;
        return replacesId != 0 ? replacesId : uint(shown.size());
    }
    void CloseNotification(uint id) { closed << id; }
};

}  // namespace murmo::test
