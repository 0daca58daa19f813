#pragma once

// A panel's StatusNotifierWatcher for tests: records the items that register and says a host is
// there. It answers on its own connection and thread, as a panel is its own process (the item
// asks it with blocking calls from the main thread).

#include <QDBusConnection>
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

    // Owns org.kde.StatusNotifierWatcher on the session bus; false when it could not.
    bool start()
    {
        thread_.start();
        object_.moveToThread(&thread_);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-watcher"));
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &object_,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    QStringList items() const { return object_.items(); }

private:
    QThread thread_;
    StatusNotifierWatcherObject object_;
};

}  // namespace murmo::test
