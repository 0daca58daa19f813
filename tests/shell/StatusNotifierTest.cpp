// The status item as a panel sees it: a StatusNotifierItem registered with the session's
// StatusNotifierWatcher, its menu exported as com.canonical.dbusmenu. The watcher here is a small
// fake on its own connection and thread, as a panel would be its own process.

#include "FakeStatusModel.h"
#include "FakeStatusNotifierWatcher.h"

#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "platform/statusarea/StatusNotifierItem.h"
#include "platform/statusarea/StatusAreaTypes.h"
#include "support/QtTestUtils.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

// Last: the X11 headers define names (None, Status) that Qt uses.
#include "FakeXEmbedTray.h"

namespace murmo {
namespace {

struct MenuNode {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;

    QString label() const { return properties.value("label").toString(); }
    bool visible() const { return properties.value("visible", true).toBool(); }
    bool enabled() const { return properties.value("enabled", true).toBool(); }
    bool separator() const { return properties.value("type").toString() == "separator"; }
    const MenuNode* find(const QString& prefix) const
    {
        for (const MenuNode& child : children) {
            if (!child.separator() && child.label().startsWith(prefix))
                return &child;
        }
        return nullptr;
    }
    // The visible rows, "---" for a separator.
    std::string rows() const
    {
        QStringList out;
        for (const MenuNode& child : children) {
            if (child.visible())
                out << (child.separator() ? QStringLiteral("---") : child.label());
        }
        return out.join(" | ").toStdString();
    }
};

MenuNode readNode(const QDBusArgument& argument)
{
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// Calls without blocking the main thread, which serves the item being asked.
QDBusMessage callAndWait(const QDBusMessage& call)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    test::waitUntil([&] { return pending.isFinished(); });
    return pending.reply();
}

// Records the menu's LayoutUpdated signals.
class RevisionProbe : public QObject {
    Q_OBJECT
public:
    uint revision = 0;
public slots:
    void record(uint value, int) { revision = value; }
};

class StatusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs the suite's session bus and X server";
    }

    void startWatcher()
    {
        watcher_ = std::make_unique<test::FakeStatusNotifierWatcher>();
        ASSERT_TRUE(watcher_->start());
    }

    MenuNode layout(const QString& service)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = callAndWait(call);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() < 2)
            return {};
        return readNode(reply.arguments().at(1).value<QDBusArgument>());
    }

    ManualScheduler scheduler;
    test::FakeStatusModel model;
    std::unique_ptr<test::FakeStatusNotifierWatcher> watcher_;
    RevisionProbe revisionProbe;
};

// The item's service on the watcher, once this process's item has registered.
QString ownItem(const test::FakeStatusNotifierWatcher& watcher)
{
    for (const QString& item : watcher.items()) {
        const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(item);
        if (pid.isValid() && pid.value() == uint(QCoreApplication::applicationPid()))
            return item;
    }
    return {};
}

TEST_F(StatusNotifierTest, WithoutAWatcherThereIsNoStatusAreaAndTheCallerKeepsTheWindow)
{
    StatusItem status(scheduler, model);
    EXPECT_FALSE(status.show());
    // The item asked the bus for a watcher on this connection; the bus answers in order, so by
    // its answer to a question asked after, the item's answer is in too.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.kde.StatusNotifierWatcher")).value());
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_FALSE(status.isAvailable());
}

// A panel that starts after the application (a login race), and one that restarts: the item
// registers each time a watcher appears, and says when it is seen and when no longer.
TEST_F(StatusNotifierTest, AWatcherThatAppearsLaterGetsTheItemEveryTime)
{
    StatusItem status(scheduler, model);
    std::vector<bool> changes;
    QObject::connect(&status, &StatusItem::availabilityChanged, [&](bool available) { changes.push_back(available); });
    EXPECT_FALSE(status.show());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        startWatcher();
        ASSERT_TRUE(test::waitUntil([&] { return !ownItem(*watcher_).isEmpty(); }));
        ASSERT_TRUE(test::waitUntil([&] { return status.isAvailable(); }));
        watcher_.reset();
        ASSERT_TRUE(test::waitUntil([&] { return !status.isAvailable(); }));
    }
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

// What the item says in the log when a watcher does not take it: one line per failed attempt.
class RegistrationLog {
public:
    RegistrationLog()
    {
        diag::setOutputSink([this](const std::string& text) {
            QMutexLocker lock(&mutex_);
            if (text.find("could not be registered") != std::string::npos)
                failures_.push_back(text);
        });
    }
    ~RegistrationLog() { diag::setOutputSink(nullptr); }

    std::vector<std::string> failures() const
    {
        QMutexLocker lock(&mutex_);
        return failures_;
    }

private:
    mutable QMutex mutex_;
    std::vector<std::string> failures_;
};

// A panel still starting owns the watcher's name before it serves the watcher (a login race): the
// first registration fails with UnknownObject, and the item asks again after a pause that doubles
// each time, a bounded number of times. A watcher that answers by then gets the item.
TEST_F(StatusNotifierTest, AWatcherThatAnswersLateGetsTheItemAtTheNextAttempt)
{
    RegistrationLog log;
    StatusItem status(scheduler, model);
    EXPECT_FALSE(status.show());
    watcher_ = std::make_unique<test::FakeStatusNotifierWatcher>();
    ASSERT_TRUE(watcher_->start(test::FakeStatusNotifierWatcher::Serving::later));
    ASSERT_TRUE(test::waitUntil([&] { return log.failures().size() == 1; }));
    EXPECT_NE(log.failures().back().find("org.freedesktop.DBus.Error.UnknownObject"), std::string::npos)
        << log.failures().back();
    EXPECT_NE(log.failures().back().find("asking again in 0.5 s"), std::string::npos) << log.failures().back();
    EXPECT_FALSE(status.isAvailable());

    // The pause is kept: nothing is asked before it ends.
    scheduler.advanceSeconds(statusarea::StatusNotifierItem::firstRetryDelay - 0.05);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    ASSERT_TRUE(watcher_->serve());
    scheduler.advanceSeconds(0.05);
    EXPECT_TRUE(test::waitUntil([&] { return !ownItem(*watcher_).isEmpty(); }));
    EXPECT_TRUE(test::waitUntil([&] { return status.isAvailable(); }));
    EXPECT_EQ(log.failures().size(), 1u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// The pauses run out while the watcher still does not answer: the item waits for a sign of life,
// and the watcher's word that a host registered (the panel drawing the items has come) brings
// the item in at once.
TEST_F(StatusNotifierTest, AfterTheLastAttemptAWatchersSignOfLifeBringsTheItemIn)
{
    using statusarea::StatusNotifierItem;
    RegistrationLog log;
    StatusItem status(scheduler, model);
    status.show();
    watcher_ = std::make_unique<test::FakeStatusNotifierWatcher>();
    ASSERT_TRUE(watcher_->start(test::FakeStatusNotifierWatcher::Serving::later));
    std::vector<std::string> pauses;
    for (size_t attempt = 1; attempt <= size_t(StatusNotifierItem::registrationRetries) + 1; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(test::waitUntil([&] { return log.failures().size() == attempt; }));
        const std::string said = log.failures().back();
        const size_t in = said.find("asking again in ");
        pauses.push_back(in == std::string::npos ? said.substr(said.rfind("); ") + 3) : said.substr(in + 16));
        scheduler.advanceSeconds(60);
    }
    EXPECT_EQ(pauses, (std::vector<std::string>{"0.5 s", "1 s", "2 s", "4 s", "8 s", "16 s",
                                                "it is offered again when the panel next shows a sign of life"}));
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the attempts are bounded";
    EXPECT_FALSE(status.isAvailable());

    ASSERT_TRUE(watcher_->serve());
    ASSERT_TRUE(watcher_->announceHost());
    EXPECT_TRUE(test::waitUntil([&] { return !ownItem(*watcher_).isEmpty(); }));
    EXPECT_TRUE(test::waitUntil([&] { return status.isAvailable(); }));
}

TEST_F(StatusNotifierTest, TheItemRegistersAndItsMenuShowsTheStatesOfTheItems)
{
    startWatcher();
    model.microphones = {{MicrophoneMenuEntry::Kind::automatic, "Auto (System Default: Virtual Mic)", {}, true, true},
                         {MicrophoneMenuEntry::Kind::separator, {}, {}, false, false},
                         {MicrophoneMenuEntry::Kind::device, "Virtual Mic", "mic", false, true}};
    StatusItem status(scheduler, model);
    status.show();
    ASSERT_TRUE(test::waitUntil([&] { return status.isAvailable(); }));
    // Other tests' murmo programs may register with the same watcher: ours is the item whose
    // connection belongs to this process.
    QString service;
    ASSERT_TRUE(test::waitUntil([&] { return !(service = ownItem(*watcher_)).isEmpty(); }));

    // Idle. Panels draw no tooltips in these menus: a disabled row says why in its label, and the
    // paste key, which Qt's own menus draw in a column after a tab, is in parentheses.
    MenuNode menu = layout(service);
    EXPECT_EQ(menu.rows(), "Start Listening | Microphone | --- | Paste Most Recent Note (Super+Caps Lock+V) — No saved "
                           "notes yet | Show Notes | Settings... | Check for Updates... | --- | Quit Murmo");
    ASSERT_NE(menu.find("Paste"), nullptr);
    EXPECT_FALSE(menu.find("Paste")->enabled());
    const MenuNode* microphones = menu.find("Microphone");
    ASSERT_NE(microphones, nullptr);
    EXPECT_EQ(microphones->rows(), "Auto (System Default: Virtual Mic) | --- | Virtual Mic");
    EXPECT_EQ(microphones->children.front().properties.value("toggle-state").toInt(), 1);

    // Listening with a warning and a note to paste.
    model.listening = true;
    model.warning = QStringLiteral("Microphone disconnected");
    model.note = NoteData{};
    model.note->title = "Groceries";
    model.note->body = "milk";
    status.updateStatusIcon();
    status.updateMenu();
    const std::string listening = "Stop Listening | Warning: Microphone disconnected | Microphone | --- | "
                                  "Paste Most Recent Note (Super+Caps Lock+V) | Show Notes | Settings... | "
                                  "Check for Updates... | --- | Quit Murmo";
    EXPECT_TRUE(test::waitUntil([&] { return (menu = layout(service)).rows() == listening; })) << menu.rows();
    const MenuNode* warning = menu.find("Warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->enabled());
    EXPECT_EQ(warning->properties.value("accessible-desc").toString(), "Microphone warning: Microphone disconnected");
    EXPECT_FALSE(warning->properties.value("icon-data").toByteArray().isEmpty());
    EXPECT_TRUE(menu.find("Paste")->enabled());
    EXPECT_FALSE(status.isPulsing());
    // The item's own tooltip, which panels do show, carries the warning.
    const QDBusMessage tip = callAndWait([&] {
        QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
        return get;
    }());
    ASSERT_EQ(tip.type(), QDBusMessage::ReplyMessage) << tip.errorMessage().toStdString();
    statusarea::ToolTip toolTip;
    tip.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>() >> toolTip;
    EXPECT_EQ(toolTip.title, "Murmo");
    EXPECT_EQ(toolTip.description, "Microphone disconnected");

    // Listening, the warning gone: the item pulses.
    model.warning.reset();
    status.updateStatusIcon();
    status.updateMenu();
    const std::string pulsing = "Stop Listening | Microphone | --- | Paste Most Recent Note (Super+Caps Lock+V) | "
                                "Show Notes | Settings... | Check for Updates... | --- | Quit Murmo";
    EXPECT_TRUE(test::waitUntil([&] { return (menu = layout(service)).rows() == pulsing; })) << menu.rows();
    EXPECT_TRUE(status.isPulsing());
}

// The panel opens the menu (the row states are refreshed first and the insertion target is taken),
// a click on a row reaches the model, a click on the item shows the window, and a microphone
// plugged in while the menu is exported is in it at once: the panel hears that the layout changed.
TEST_F(StatusNotifierTest, ThePanelsRequestsReachTheModelAndChangesReachThePanel)
{
    startWatcher();
    model.microphones = {{MicrophoneMenuEntry::Kind::automatic, "Auto", {}, true, false}};
    StatusItem status(scheduler, model);
    status.show();
    QString service;
    ASSERT_TRUE(test::waitUntil([&] { return !(service = ownItem(*watcher_)).isEmpty(); }));
    uint revision = 0;
    QDBusConnection::sessionBus().connect(service, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                                          &revisionProbe, SLOT(record(uint, int)));
    auto call = [&](const char* path, const char* interface, const char* method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return callAndWait(message);
    };

    // Opening: the model hears it before the panel reads the rows.
    model.note = NoteData{};
    model.note->body = "milk";
    const QDBusMessage opened = call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", {0});
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    EXPECT_TRUE(opened.arguments().value(0).toBool()) << "the rows changed on opening";
    EXPECT_TRUE(layout(service).find("Paste")->enabled());

    const MenuNode rowsWhenOpened = layout(service);
    const MenuNode* settings = rowsWhenOpened.find("Settings");
    ASSERT_NE(settings, nullptr);
    call("/MenuBar", "com.canonical.dbusmenu", "Event",
         {settings->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    // The row's action runs once the panel has its answer.
    EXPECT_TRUE(test::waitUntil([&] { return model.calls.contains("openPreferences"); }));
    call("/MenuBar", "com.canonical.dbusmenu", "Event",
         {0, QStringLiteral("closed"), QVariant::fromValue(QDBusVariant(0)), 0u});
    call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {0, 0});
    EXPECT_TRUE(test::waitUntil([&] { return model.calls.size() >= 4; }));
    EXPECT_EQ(model.calls.join(", ").toStdString(), "menuWillOpen, openPreferences, menuDidClose, showMainWindow");

    // A microphone is plugged in: the rebuilt submenu reaches the panel at once.
    revision = revisionProbe.revision;
    model.microphones = {{MicrophoneMenuEntry::Kind::automatic, "Auto (System Default: USB Mic)", {}, true, true},
                         {MicrophoneMenuEntry::Kind::separator, {}, {}, false, false},
                         {MicrophoneMenuEntry::Kind::device, "USB Mic", "usb", false, true}};
    status.rebuildMicrophoneMenu();
    EXPECT_TRUE(test::waitUntil([&] { return revisionProbe.revision > revision; }));
    EXPECT_EQ(layout(service).find("Microphone")->rows(), "Auto (System Default: USB Mic) | --- | USB Mic");
}

// A panel of the older X11 tray protocol (XEmbed), here without a StatusNotifier watcher: Qt docks
// the item in it, and the item follows the tray when it ends or comes later.
TEST_F(StatusNotifierTest, AnX11TrayGetsTheItemWhenThereIsNoStatusNotifierHost)
{
    StatusItem status(scheduler, model);
    EXPECT_FALSE(status.show());
    test::FakeXEmbedTray tray;
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(test::waitUntil([&] { return status.isAvailable(); }));
    ASSERT_NE(status.trayIcon(), nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return tray.dockRequests() > 0; })) << "Qt did not dock the item in the tray";
    tray.stop();
    EXPECT_TRUE(test::waitUntil([&] { return !status.isAvailable(); }));
    EXPECT_EQ(status.trayIcon(), nullptr);
}

}  // namespace
}  // namespace murmo

#include "StatusNotifierTest.moc"
