// The real program with KDE Plasma's compositor and portal: the suite's headless kwin_wayland rig
// (scripts/testenv/46-kde.sh), whose GlobalShortcuts portal (xdg-desktop-portal-kde) asks Plasma's
// shortcut daemon, kglobalaccel, hosted by kwin itself. What Murmo tells the user about its
// shortcuts is held against what the daemon really has.

#include "FakeStatusNotifierWatcher.h"
#include "NoticeMonitor.h"

#include "support/QtTestUtils.h"
#include "support/WaylandRig.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace murmo {
namespace {

using namespace std::chrono_literals;

void giveToRigUser(const QString& path)
{
    const QByteArray user = qgetenv("MURMO_TEST_KDE_USER");
    const passwd* pw = user.isEmpty() ? nullptr : getpwnam(user.constData());
    if (!pw)
        return;
    auto own = [&](const QString& p) { (void)::chown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid); };
    own(path);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        own(it.next());
}

// The components kglobalaccel holds shortcuts for (their object paths).
QStringList shortcutComponents()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
        QStringLiteral("allComponents")));
    QStringList paths;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return paths;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QDBusObjectPath path;
        list >> path;
        paths << path.path();
    }
    list.endArray();
    return paths;
}

class KdeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("MURMO_TEST_KDE_PROBLEM"))
            FAIL() << "kwin_wayland is installed but its rig did not start: "
                   << qPrintable(qEnvironmentVariable("MURMO_TEST_KDE_PROBLEM"));
        if (!test::KdeRig::available())
            GTEST_SKIP() << "needs the suite's KDE rig (scripts/test with kwin_wayland installed)";
        profile_ = qEnvironmentVariable("MURMO_TEST_KDE_HOME") + QStringLiteral("/profile-") +
                   QString::number(::getpid());
        for (const char* sub : {"config/Murmo", "data", "cache", "home"})
            ASSERT_TRUE(QDir().mkpath(profile_ + QLatin1Char('/') + QLatin1String(sub)));
        ASSERT_TRUE(panel_.start());
    }

    void TearDown() override
    {
        if (murmo_.state() != QProcess::NotRunning) {
            murmo_.kill();
            murmo_.waitForFinished(5000);
        }
    }

    bool waitForOutput(const QString& text, std::chrono::milliseconds timeout = 60s)
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return output_.contains(text);
            },
            timeout);
    }

    test::FakeStatusNotifierWatcher panel_;
    QString profile_;
    QProcess murmo_;
    QString output_;
};

// Plasma 5.27's portal answers BindShortcuts with an empty list and binds nothing. Murmo says the
// shortcuts were bound only when the daemon has them, and otherwise that they were not, with the
// `murmoctl toggle` advice: once in a desktop notification, where the user sees it.
TEST_F(KdeEndToEndTest, MurmoSaysItsShortcutsAreBoundOnlyWhenPlasmaHasThem)
{
    const QJsonObject settings{{"hasCompletedSetup", true},
                               {"enableAICleanup", false},
                               {"enableAITitleGeneration", false},
                               {"fnKeyMode", "hold"}};
    QFile file(profile_ + "/config/Murmo/settings.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(settings).toJson());
    file.close();
    giveToRigUser(profile_);

    QProcessEnvironment env = test::KdeRig::environment();
    env.insert("HOME", profile_ + "/home");
    env.insert("XDG_CONFIG_HOME", profile_ + "/config");
    env.insert("XDG_DATA_HOME", profile_ + "/data");
    env.insert("XDG_CACHE_HOME", profile_ + "/cache");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MURMO_LLM", "none");
    test::NoticeMonitor notices(qEnvironmentVariable("MURMO_TEST_KDE_BUS"));
    ASSERT_TRUE(notices.start());
    murmo_.setProcessChannelMode(QProcess::MergedChannels);
    test::KdeRig::start(murmo_, QStringLiteral(MURMO_BINARY), {}, env);
    ASSERT_TRUE(murmo_.waitForStarted());
    ASSERT_TRUE(waitForOutput("Watching the keys through global-shortcuts")) << output_.toStdString();

    const QString refused = QStringLiteral("Your desktop did not bind Murmo's keyboard shortcuts");
    const QString bound = QStringLiteral("The desktop bound the hotkeys");
    // The desktop's answer, as Murmo tells it.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output_ += QString::fromUtf8(murmo_.readAll());
            return output_.contains(refused) || output_.contains(bound) ||
                   output_.contains("Global shortcuts bound");
        },
        60s))
        << output_.toStdString();
    // What the portal tells later (a binding it changes on its own) follows no call of this test's
    // to come after it: the rest of murmo's account is read after a while instead.
    test::spinFor(1s);
    output_ += QString::fromUtf8(murmo_.readAll());

    const QStringList components = shortcutComponents();
    ASSERT_FALSE(components.isEmpty()) << "kglobalaccel did not answer";
    const bool plasmaHasThem = !components.filter(QStringLiteral("murmo"), Qt::CaseInsensitive).isEmpty();
    std::printf("kglobalaccel's components: %s\n", qPrintable(components.join(' ')));
    if (plasmaHasThem) {
        EXPECT_TRUE(output_.contains(bound)) << output_.toStdString();
        EXPECT_FALSE(output_.contains(refused)) << output_.toStdString();
        EXPECT_FALSE(notices.seen().contains(QStringLiteral("No Dictation Key"))) << notices.seen().toStdString();
    } else {
        EXPECT_TRUE(output_.contains(refused)) << output_.toStdString();
        EXPECT_TRUE(output_.contains("murmoctl toggle")) << output_.toStdString();
        EXPECT_FALSE(output_.contains(bound)) << output_.toStdString();
        EXPECT_FALSE(output_.contains("Global shortcuts bound ()")) << output_.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return notices.seen().contains(refused); }, 10s)) << notices.seen().toStdString();
        EXPECT_EQ(notices.seen().count(QStringLiteral("No Dictation Key")), 1) << notices.seen().toStdString();
    }
}

}  // namespace
}  // namespace murmo

// This process stands in for the rig's panel and asks its shortcut daemon, so the rig's bus is its
// session bus from the start (Qt reads the address once).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("MURMO_TEST_KDE_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("MURMO_TEST_KDE_BUS"));
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
