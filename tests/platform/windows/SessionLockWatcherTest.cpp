// The session's lock as logind tells it, with the test playing logind on the suite's session bus.

#include "platform/windows/SessionLockWatcher.h"

#include "support/QtTestUtils.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

namespace murmo {

// The parts of logind the watcher uses.
class FakeLogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    QDBusObjectPath GetSession(const QString& id)
    {
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_3") + id);
    }
};

class FakeLogindSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    bool locked = false;
    bool lockedHint() const { return locked; }
};

namespace {

using namespace std::chrono_literals;

constexpr auto kSessionPath = "/org/freedesktop/login1/session/_37";

// logind, on a connection of its own.
QDBusConnection logindBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
}

void announce(const QVariantMap& changed, const QStringList& invalidated)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kSessionPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.freedesktop.login1.Session") << changed << invalidated;
    logindBus().send(signal);
}

TEST(SessionLockWatcher, FollowsTheLockedHintOfItsSession)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the suite's session bus";
    QDBusConnection bus = logindBus();
    ASSERT_TRUE(bus.isConnected());
    FakeLogindManager manager;
    FakeLogindSession session;
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerObject(QLatin1String(kSessionPath), &session, QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    qputenv("XDG_SESSION_ID", "7");

    session.locked = true;
    SessionLockWatcher watcher(QDBusConnection::sessionBus());
    EXPECT_EQ(watcher.locked(), std::nullopt);  // nothing was waited for
    EXPECT_TRUE(test::waitUntil([&] { return watcher.locked() == std::optional(true); }, 5s));

    session.locked = false;
    announce({{QStringLiteral("LockedHint"), false}}, {});
    EXPECT_TRUE(test::waitUntil([&] { return watcher.locked() == std::optional(false); }, 5s));

    // A change told without its value is read again.
    session.locked = true;
    announce({}, {QStringLiteral("LockedHint")});
    EXPECT_TRUE(test::waitUntil([&] { return watcher.locked() == std::optional(true); }, 5s));

    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    bus.unregisterObject(QLatin1String(kSessionPath));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    qunsetenv("XDG_SESSION_ID");
}

}  // namespace
}  // namespace murmo

#include "SessionLockWatcherTest.moc"
