#include "platform/windows/SessionLockWatcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace murmo {

namespace {

constexpr auto kService = "org.freedesktop.login1";
constexpr auto kManagerPath = "/org/freedesktop/login1";
constexpr auto kManagerInterface = "org.freedesktop.login1.Manager";
constexpr auto kSessionInterface = "org.freedesktop.login1.Session";
constexpr auto kPropertiesInterface = "org.freedesktop.DBus.Properties";

QDBusMessage propertyGet(const QString& path, const char* interface, const char* name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kService), path,
                                                          QLatin1String(kPropertiesInterface), QStringLiteral("Get"));
    message << QLatin1String(interface) << QLatin1String(name);
    return message;
}

}  // namespace

SessionLockWatcher::SessionLockWatcher(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    if (bus_.isConnected())
        findSession();
}

void SessionLockWatcher::findSession()
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    QDBusMessage message;
    if (!id.isEmpty()) {
        message = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kManagerPath),
                                                 QLatin1String(kManagerInterface), QStringLiteral("GetSession"));
        message << id;
    } else {
        message =
            propertyGet(QStringLiteral("/org/freedesktop/login1/user/self"), "org.freedesktop.login1.User", "Display");
    }
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, bySessionId = !id.isEmpty()](auto* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        if (bySessionId) {
            follow(qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path());
            return;
        }
        // Display is a (session id, object path) pair; an empty path: no graphical session.
        const QDBusArgument pair =
            qvariant_cast<QDBusArgument>(qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant());
        QString sessionId;
        QDBusObjectPath path;
        pair.beginStructure();
        pair >> sessionId >> path;
        pair.endStructure();
        follow(path.path());
    });
}

void SessionLockWatcher::follow(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return;
    path_ = path;
    bus_.connect(QLatin1String(kService), path_, QLatin1String(kPropertiesInterface),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    readLockedHint();
}

void SessionLockWatcher::readLockedHint()
{
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(propertyGet(path_, kSessionInterface, "LockedHint")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](auto* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isValid())
            locked_ = reply.value().variant().toBool();
    });
}

void SessionLockWatcher::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                  const QStringList& invalidated)
{
    if (interface != QLatin1String(kSessionInterface))
        return;
    if (const auto it = changed.find(QStringLiteral("LockedHint")); it != changed.end())
        locked_ = it->toBool();
    else if (invalidated.contains(QStringLiteral("LockedHint")))
        readLockedHint();
}

}  // namespace murmo
