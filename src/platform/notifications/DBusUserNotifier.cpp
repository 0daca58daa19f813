#include "platform/notifications/UserNotifier.h"

#include "murmo/Version.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace murmo {

namespace {

class DBusUserNotifier final : public UserNotifier {
public:
    void show(const QString& title, const QString& body) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        const QString appId = QString::fromLatin1(version::kApplicationIdentifier);
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), appId);
        call << QString::fromLatin1(version::kApplicationName) << uint(0) << appId << title << body << QStringList()
             << hints << int(-1);
        // Fire and forget: a desktop without a notification server simply shows nothing.
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    }
};

}  // namespace

std::unique_ptr<UserNotifier> createUserNotifier()
{
    return std::make_unique<DBusUserNotifier>();
}

}  // namespace murmo
