#include "core/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace murmo {

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {}

void NotificationCenter::addObserver(QObject* context, const QString& name, Handler handler)
{
    Q_ASSERT(context);
    bool known = std::any_of(observers_.begin(), observers_.end(),
                             [context](const Observer& o) { return o.contextKey == context; });
    observers_.push_back(Observer{nextId_++, QPointer<QObject>(context), context, name, std::move(handler)});
    if (!known) {
        connect(context, &QObject::destroyed, this, [this, context] {
            std::erase_if(observers_, [context](const Observer& o) { return o.contextKey == context; });
        });
    }
}

void NotificationCenter::removeObserver(QObject* context, const QString& name)
{
    std::erase_if(observers_, [&](const Observer& o) {
        return o.contextKey == context && (name.isEmpty() || o.name == name);
    });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, name, userInfo] { deliver(name, userInfo); }, Qt::QueuedConnection);
        return;
    }
    deliver(name, userInfo);
}

bool NotificationCenter::isRegistered(std::uint64_t id) const
{
    return std::any_of(observers_.begin(), observers_.end(), [id](const Observer& o) { return o.id == id; });
}

void NotificationCenter::deliver(const QString& name, const QVariantMap& userInfo)
{
    // Observers may add or remove observers while being told; work on a snapshot and skip any
    // that went away in the meantime.
    std::vector<Observer> matching;
    for (const auto& o : observers_)
        if (o.name == name)
            matching.push_back(o);
    for (const auto& o : matching) {
        if (!o.context || !isRegistered(o.id))
            continue;
        o.handler(userInfo);
    }
}

}  // namespace murmo
