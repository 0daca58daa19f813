#include "platform/notifications/UserNotifier.h"

#include "murmo/Version.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace murmo {

namespace {

QDBusMessage notifyCall(const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString appId = QString::fromLatin1(version::kApplicationIdentifier);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), appId);
    call << QString::fromLatin1(version::kApplicationName) << uint(0) << appId << title << body << QStringList()
         << hints << int(-1);
    return call;
}

class DBusUserNotifier final : public UserNotifier {
public:
    void show(const QString& title, const QString& body) override
    {
        // Fire and forget: a desktop without a notification server simply shows nothing.
        QDBusConnection::sessionBus().call(notifyCall(title, body), QDBus::NoBlock);
    }
};

}  // namespace

std::unique_ptr<UserNotifier> createUserNotifier()
{
    return std::make_unique<DBusUserNotifier>();
}

bool showBeforeExit(const QString& title, const QString& body, std::chrono::milliseconds wait)
{
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(notifyCall(title, body), QDBus::Block, static_cast<int>(wait.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace murmo
