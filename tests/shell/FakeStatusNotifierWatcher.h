#pragma once

// A panel's StatusNotifierWatcher for tests: records the items that register and says a host is
// there. It answers on its own connection and thread, as a panel is its own process (the item
// asks it with blocking calls from the main thread). Like a panel that is still starting, it may
// own its name a while before it serves its object: calls in that while get UnknownObject.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

namespace murmo::test {

class StatusNotifierWatcherObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&mutex_);
        return items_;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        QMutexLocker lock(&mutex_);
        items_ << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex mutex_;
    QStringList items_;
};

class FakeStatusNotifierWatcher {
public:
    ~FakeStatusNotifierWatcher()
    {
        if (!thread_.isRunning())
            return;
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-watcher"));
        thread_.quit();
        thread_.wait();
    }

    enum class Serving { atOnce, later };

    // Owns org.kde.StatusNotifierWatcher on the session bus, and serves its object unless
    // `later` (then serve() does); false when it could not.
    bool start(Serving serving = Serving::atOnce)
    {
        thread_.start();
        object_.moveToThread(&thread_);
        if (serving == Serving::atOnce && !serve())
            return false;
        return bus().registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    bool serve()
    {
        return bus().registerObject(QStringLiteral("/StatusNotifierWatcher"), &object_,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    }

    // A panel's host registered with the watcher: it says so to everyone on the bus.
    bool announceHost()
    {
        return bus().send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                                     QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                     QStringLiteral("StatusNotifierHostRegistered")));
    }

    QStringList items() const { return object_.items(); }

private:
    static QDBusConnection bus()
    {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-watcher"));
    }

    QThread thread_;
    StatusNotifierWatcherObject object_;
};

}  // namespace murmo::test
