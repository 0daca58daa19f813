// The status item as a panel sees it: a StatusNotifierItem registered with the session's
// StatusNotifierWatcher, its menu exported as com.canonical.dbusmenu. The watcher here is a small
// fake on its own connection and thread, as a panel would be its own process.

#include "FakeStatusModel.h"
#include "FakeStatusNotifierWatcher.h"

#include "core/ManualScheduler.h"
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
#include <QThread>

#include <gtest/gtest.h>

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
};

// Qt asks once per process whether a panel is there; each case runs in its own process.
TEST_F(StatusNotifierTest, WithoutAWatcherThereIsNoStatusAreaAndTheCallerKeepsTheWindow)
{
    StatusItem status(scheduler, model);
    EXPECT_FALSE(status.show());
}

TEST_F(StatusNotifierTest, TheItemRegistersAndItsMenuShowsTheStatesOfTheItems)
{
    startWatcher();
    model.microphones = {{MicrophoneMenuEntry::Kind::automatic, "Auto (System Default: Virtual Mic)", {}, true, true},
                         {MicrophoneMenuEntry::Kind::separator, {}, {}, false, false},
                         {MicrophoneMenuEntry::Kind::device, "Virtual Mic", "mic", false, true}};
    StatusItem status(scheduler, model);
    ASSERT_TRUE(status.show());
    // Other tests' murmo programs may register with the same watcher: ours is the item whose
    // connection belongs to this process.
    QString service;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const QString& item : watcher_->items()) {
            const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(item);
            if (pid.isValid() && pid.value() == uint(QCoreApplication::applicationPid()))
                service = item;
        }
        return !service.isEmpty();
    }));

    // Idle.
    MenuNode menu = layout(service);
    EXPECT_EQ(menu.rows(), "Start Listening | Microphone | --- | Paste Most Recent Note\tSuper+Caps Lock+V | Show Notes | "
                           "Settings... | Check for Updates... | --- | Quit Murmo");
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
    test::spinFor(std::chrono::milliseconds(100));
    menu = layout(service);
    EXPECT_EQ(menu.rows(), "Stop Listening | Warning: Microphone disconnected | Microphone | --- | Paste Most Recent "
                           "Note\tSuper+Caps Lock+V | Show Notes | Settings... | Check for Updates... | --- | Quit Murmo");
    EXPECT_FALSE(menu.find("Warning")->enabled());
    EXPECT_TRUE(menu.find("Paste")->enabled());
    EXPECT_FALSE(status.isPulsing());

    // Listening, the warning gone: the item pulses.
    model.warning.reset();
    status.updateStatusIcon();
    status.updateMenu();
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(layout(service).rows(), "Stop Listening | Microphone | --- | Paste Most Recent Note\tSuper+Caps Lock+V | "
                                      "Show Notes | Settings... | Check for Updates... | --- | Quit Murmo");
    EXPECT_TRUE(status.isPulsing());
}

}  // namespace
}  // namespace murmo
