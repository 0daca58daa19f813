// The real program with KDE Plasma's compositor and portal: the suite's headless kwin_wayland rig
// (scripts/testenv/46-kde.sh), whose GlobalShortcuts portal (xdg-desktop-portal-kde) asks Plasma's
// shortcut daemon, kglobalaccel, hosted by kwin itself. What Murmo tells the user about its
// shortcuts is held against what the daemon really has.

#include "FakeStatusNotifierWatcher.h"
#include "NoticeMonitor.h"
#include "insertion_app/InsertionRig.h"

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

#include <algorithm>
#include <cstdio>
#include <vector>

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

    // Activates the window whose title is `caption` through a KWin script, as KWin's task switcher
    // would. Empty once KWin ran it, else what went wrong.
    QString activateWindow(const QString& caption)
    {
        const QString path = profile_ + QStringLiteral("/activate.js");
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(path);
        script.write(QStringLiteral("const clients = workspace.clientList();\n"
                                    "for (let i = 0; i < clients.length; ++i)\n"
                                    "    if (clients[i].caption === \"%1\")\n"
                                    "        workspace.activeClient = clients[i];\n")
                         .arg(caption)
                         .toUtf8());
        script.close();
        giveToRigUser(profile_);
        const auto call = [](const QString& method, const QVariantList& arguments) {
            QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                                  QStringLiteral("org.kde.kwin.Scripting"), method);
            message.setArguments(arguments);
            return QDBusConnection::sessionBus().call(message);
        };
        const QString plugin = QStringLiteral("murmo-test-activate");
        call(QStringLiteral("unloadScript"), {plugin});
        const QDBusMessage loaded = call(QStringLiteral("loadScript"), {path, plugin});
        if (loaded.type() != QDBusMessage::ReplyMessage)
            return loaded.errorMessage();
        const QDBusMessage started = call(QStringLiteral("start"), {});
        return started.type() == QDBusMessage::ReplyMessage ? QString() : started.errorMessage();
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

// KWin names no windows to its clients: the window in front is the one on the accessibility bus
// that says it is active. One process with two windows (as Konsole runs all its windows): the
// second, once KWin activated it, is another window than the first, and from then on the first is
// never named in its place, though its field was the focus the bus told last; switched back, the
// first is the window it was.
TEST_F(KdeEndToEndTest, TheWindowInFrontIsTheOneKWinActivatedNotTheOneTheBusNamedLast)
{
    giveToRigUser(profile_);
    test::RigAccessibilityReader reader;
    ASSERT_EQ(reader.start<test::KdeRig>(QStringLiteral(MURMO_ATSPI_READER)), QString());
    test::FieldApp field;
    ASSERT_EQ(field.startOnWayland<test::KdeRig>(QStringLiteral(MURMO_FIELD_APP), true), QString());
    ASSERT_TRUE(field.focus("single"));
    test::RigAccessibilityReader::FrontAnswer answer;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            answer = reader.front();
            return answer.front && answer.front->pid == field.pid();
        },
        30s))
        << "the field app in front was never named";
    EXPECT_FALSE(answer.namesWindows) << "KWin does not tell which window is active";
    const quint64 first = answer.front->windowId;
    ASSERT_NE(first, 0u);

    ASSERT_EQ(field.command("window second"), "ok");
    std::vector<quint64> seen;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            answer = reader.front();
            seen.push_back(answer.front ? answer.front->windowId : 0);
            return answer.front && answer.front->pid == field.pid() && answer.front->windowId != first;
        },
        30s))
        << "the second window was never named";
    const quint64 second = answer.front->windowId;
    for (int i = 0; i < 20; ++i) {
        answer = reader.front();
        seen.push_back(answer.front ? answer.front->windowId : 0);
    }
    std::printf("windows of the field app: %llu, %llu; named after the second opened: %zu answers\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(second), seen.size());
    const auto firstSeenSecond = std::find(seen.begin(), seen.end(), second);
    EXPECT_EQ(std::find(firstSeenSecond, seen.end(), first), seen.end()) << "the first window came back unasked";

    // The user switches back (KWin's own way of activating a window, as its task switcher does).
    ASSERT_EQ(activateWindow(QStringLiteral("Murmo insertion test fields")), QString());
    EXPECT_TRUE(test::waitUntil(
        [&] {
            answer = reader.front();
            return answer.front && answer.front->windowId == first;
        },
        30s))
        << "after switching back: " << (answer.front ? answer.front->windowId : 0) << ", second " << second;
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
