#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <vector>

namespace murmo {

// Named notifications with a user-info map, delivered synchronously on the main thread.
// Posting from another thread hands the notification to the main thread. An observer belongs
// to a context object and is removed when that object is destroyed.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariantMap& userInfo)>;

    explicit NotificationCenter(QObject* parent = nullptr);

    void addObserver(QObject* context, const QString& name, Handler handler);
    // Removes the context's observers of `name`, or all of them when name is empty.
    void removeObserver(QObject* context, const QString& name = {});
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Observer {
        std::uint64_t id;
        QPointer<QObject> context;
        const QObject* contextKey;
        QString name;
        Handler handler;
    };
    void deliver(const QString& name, const QVariantMap& userInfo);
    bool isRegistered(std::uint64_t id) const;

    std::vector<Observer> observers_;
    std::uint64_t nextId_ = 0;
};

}  // namespace murmo
