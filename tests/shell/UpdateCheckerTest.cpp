// "Check for Updates..." against a fake PackageKit on the suite's session bus: the fake answers
// on its own connection and thread, as the real daemon is its own process.

#include "shell/UpdateChecker.h"
#include "support/QtTestUtils.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace murmo {
namespace {

struct FakePackage {
    uint info;
    QString id;
};

// PackageKit as far as the checker uses it: transactions that answer Resolve and GetUpdates
// with Package signals, then Finished (or ErrorCode and a failed Finished).
class FakePackageKit final : public QDBusVirtualObject {
public:
    std::vector<FakePackage> installed;
    std::vector<FakePackage> updates;
    QString resolveError;

    // A daemon still starting: the transactions are made only once release() is called.
    bool holdTransactions = false;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QDBusConnection bus = connection;
        if (message.member() == "CreateTransaction") {
            if (holdTransactions) {
                held_.push_back({message, connection});
                return true;
            }
            const QString path = QStringLiteral("/%1").arg(++transactions_);
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            return true;
        }
        const QString path = message.path();
        if (message.member() == "Resolve") {
            bus.send(message.createReply());
            const QStringList names = message.arguments().value(1).toStringList();
            QTimer::singleShot(0, this, [=, this]() mutable {
                if (!resolveError.isEmpty()) {
                    signal(bus, path, "ErrorCode", {2u, resolveError});
                    signal(bus, path, "Finished", {2u, 0u});
                    return;
                }
                for (const FakePackage& p : installed) {
                    if (names.contains(p.id.section(';', 0, 0)))
                        signal(bus, path, "Package", {p.info, p.id, QString("summary")});
                }
                signal(bus, path, "Finished", {1u, 10u});
            });
            return true;
        }
        if (message.member() == "GetUpdates") {
            bus.send(message.createReply());
            QTimer::singleShot(0, this, [=, this]() mutable {
                for (const FakePackage& p : updates)
                    signal(bus, path, "Package", {p.info, p.id, QString("summary")});
                signal(bus, path, "Finished", {1u, 10u});
            });
            return true;
        }
        return false;
    }

    void release()
    {
        holdTransactions = false;
        for (auto& [message, connection] : std::exchange(held_, {}))
            handleMessage(message, connection);
    }

private:
    std::vector<std::pair<QDBusMessage, QDBusConnection>> held_;
    static void signal(QDBusConnection& bus, const QString& path, const char* name, const QVariantList& args)
    {
        QDBusMessage s = QDBusMessage::createSignal(path, "org.freedesktop.PackageKit.Transaction", name);
        s.setArguments(args);
        bus.send(s);
    }
    int transactions_ = 0;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the suite's private session bus";
    }
    void TearDown() override { stopFake(); }

    void startFake()
    {
        thread_.start();
        fake_->moveToThread(&thread_);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-packagekit");
        ASSERT_TRUE(bus.registerVirtualObject("/", fake_.get(), QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService("org.freedesktop.PackageKit"));
    }
    void stopFake()
    {
        if (!thread_.isRunning())
            return;
        QDBusConnection::disconnectFromBus("fake-packagekit");
        thread_.quit();
        thread_.wait();
    }

    // Murmo as a package installs it.
    static constexpr const char* packagedProgram = "/usr/bin/murmo";

    UpdateCheckResult check(const QString& program = QString::fromLatin1(packagedProgram))
    {
        UpdateChecker checker(QDBusConnection::sessionBus(), program);
        QSignalSpy finished(&checker, &UpdateChecker::finished);
        checker.check();
        EXPECT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
        return finished.isEmpty() ? UpdateCheckResult{} : finished.first().first().value<UpdateCheckResult>();
    }

    std::unique_ptr<FakePackageKit> fake_ = std::make_unique<FakePackageKit>();
    QThread thread_;
};

using Outcome = UpdateCheckResult::Outcome;

TEST_F(UpdateCheckerTest, WithoutPackageKitMurmoIsUpdatedWithTheSystem)
{
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.outcome, Outcome::notManaged);
    EXPECT_EQ(result.message().toStdString(),
              "Murmo is updated with the system's packages. Use your distribution's software updater to get new versions.");
}

TEST_F(UpdateCheckerTest, WhatPackageKitSaysAboutTheInstalledPackage)
{
    struct Case {
        const char* name;
        std::vector<FakePackage> installed;
        std::vector<FakePackage> updates;
        QString resolveError;
        Outcome outcome;
        const char* message;
    };
    const Case cases[] = {
        {"not installed as a package", {{1, "murmo-tools;1.0;amd64;installed"}}, {}, {}, Outcome::notPackaged,
         "This copy of Murmo was not installed from a package"},
        {"installed, no update", {{1, "murmo;0.1.0-1;amd64;installed:debian"}}, {{5, "other;2.0;amd64;debian"}}, {},
         Outcome::upToDate, "Murmo 0.1.0-1 is the newest version available."},
        {"installed, an update waits",
         {{1, "murmo;0.1.0-1;amd64;installed:debian"}},
         {{5, "other;2.0;amd64;debian"}, {6, "murmo;0.2.0-1;amd64;debian"}},
         {},
         Outcome::updateAvailable,
         "Murmo 0.2.0-1 is available (you have 0.1.0-1)."},
        {"a blocked update is no update",
         {{1, "murmo;0.1.0-1;amd64;installed:debian"}},
         {{9, "murmo;0.2.0-1;amd64;debian"}},
         {},
         Outcome::upToDate,
         "is the newest version"},
        {"the daemon fails", {}, {}, "Cache is locked", Outcome::failed,
         "Murmo could not check for updates: Cache is locked."},
    };
    startFake();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMetaObject::invokeMethod(
            fake_.get(),
            [&] {
                fake_->installed = c.installed;
                fake_->updates = c.updates;
                fake_->resolveError = c.resolveError;
            },
            Qt::BlockingQueuedConnection);
        const UpdateCheckResult result = check();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.message().contains(c.message)) << result.message().toStdString();
    }
}

// A build or a copy in the administrator's own folders is no package: no package manager is asked,
// and the user hears where newer versions come from instead of a word about the system's packages.
TEST_F(UpdateCheckerTest, ACopyOutsideThePackageFoldersIsNoPackage)
{
    startFake();
    QMetaObject::invokeMethod(
        fake_.get(), [&] { fake_->installed = {{1, "murmo;0.1.0-1;amd64;installed:debian"}}; },
        Qt::BlockingQueuedConnection);
    for (const char* program : {"/home/me/src/murmo/build/src/murmo", "/usr/local/bin/murmo"}) {
        SCOPED_TRACE(program);
        const UpdateCheckResult result = check(QString::fromLatin1(program));
        EXPECT_EQ(result.outcome, Outcome::notPackaged);
        EXPECT_FALSE(result.message().contains("system's packages")) << result.message().toStdString();
    }
    EXPECT_EQ(check().outcome, Outcome::upToDate);
}

// PackageKit is started on demand and can take seconds before it answers: the check returns at
// once and the application's event loop (menus, windows, hotkeys) runs on meanwhile.
TEST_F(UpdateCheckerTest, APackageKitThatIsStillStartingDoesNotHoldUpTheApplication)
{
    fake_->holdTransactions = true;
    fake_->installed = {{1, "murmo;0.1.0-1;amd64;installed:debian"}};
    startFake();
    UpdateChecker checker(QDBusConnection::sessionBus(), QString::fromLatin1(packagedProgram));
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.check();
    EXPECT_TRUE(checker.isChecking());
    EXPECT_TRUE(finished.isEmpty());
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = true; });
    EXPECT_TRUE(test::waitUntil([&] { return loopRan; }));
    EXPECT_TRUE(finished.isEmpty());

    QMetaObject::invokeMethod(fake_.get(), [&] { fake_->release(); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(finished.first().first().value<UpdateCheckResult>().outcome, Outcome::upToDate);
}

}  // namespace
}  // namespace murmo
