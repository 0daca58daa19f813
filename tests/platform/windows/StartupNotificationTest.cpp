#include "platform/windows/StartupNotification.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace murmo {
namespace {

TEST(StartupNotification, RemoveMessageQuotesOnlyWhatNeedsIt)
{
    struct Case {
        QByteArray id;
        QByteArray message;
    };
    for (const Case& c : {Case{"launcher-1234-host-murmo-0_TIME5678", "remove: ID=launcher-1234-host-murmo-0_TIME5678"},
                          Case{"a b", "remove: ID=\"a b\""},
                          Case{"say \"hi\"\\", "remove: ID=\"say \\\"hi\\\"\\\\\""}}) {
        EXPECT_EQ(startupRemoveMessage(c.id), c.message) << c.id.constData();
    }
}

// A launcher's view: the messages on the root window and the id on our window.
class StartupNotificationX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
            GTEST_SKIP() << "needs the suite's X server";
        launcher_.reset(xcb_connect(qgetenv("MURMO_TEST_X11_DISPLAY").constData(), nullptr));
        ASSERT_FALSE(xcb_connection_has_error(launcher_.get()));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(launcher_.get())).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(launcher_.get(), root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(launcher_.get());
        begin_ = atom("_NET_STARTUP_INFO_BEGIN");
        more_ = atom("_NET_STARTUP_INFO");
    }

    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(launcher_.get(),
                                  xcb_intern_atom(launcher_.get(), 0, static_cast<uint16_t>(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The whole startup messages sent on the root window, up to and including `last` (or
    // everything heard in a few seconds). Other tests on the server send theirs too: the pieces
    // are joined per sending window.
    QList<QByteArray> messagesUntil(const QByteArray& last)
    {
        QList<QByteArray> messages;
        std::map<xcb_window_t, QByteArray> partial;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(launcher_.get()), &std::free);
            if (!event) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (client->type == begin_)
                partial[client->window].clear();
            else if (client->type != more_ || !partial.count(client->window))
                continue;
            const char* data = reinterpret_cast<const char*>(client->data.data8);
            const size_t length = strnlen(data, 20);
            partial[client->window].append(data, static_cast<qsizetype>(length));
            if (length < 20) {
                messages << partial[client->window];
                partial.erase(client->window);
                if (messages.back() == last)
                    return messages;
            }
        }
        return messages;
    }

    QByteArray windowStartupId(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(launcher_.get(),
                                   xcb_get_property(launcher_.get(), 0, window, atom("_NET_STARTUP_ID"),
                                                    atom("UTF8_STRING"), 0, 256),
                                   nullptr),
            &std::free);
        if (!reply)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> launcher_{nullptr, &xcb_disconnect};
    xcb_window_t root_ = 0;
    xcb_atom_t begin_ = XCB_ATOM_NONE;
    xcb_atom_t more_ = XCB_ATOM_NONE;
};

TEST_F(StartupNotificationX11, TheLauncherHearsTheLaunchEndAndTheWindowCarriesItsId)
{
    QWindow window;
    // Longer than one 20-byte piece, and with a space, so the pieces and the quoting both show.
    const QByteArray id = "murmo-launcher/" + QByteArray::number(QCoreApplication::applicationPid()) + "-0-desktop murmo_TIME123456";
    completeStartup(&window, id);
    EXPECT_TRUE(messagesUntil(startupRemoveMessage(id)).contains(startupRemoveMessage(id)));
    EXPECT_EQ(windowStartupId(static_cast<xcb_window_t>(window.winId())), id);
}

TEST_F(StartupNotificationX11, AnEmptyIdSaysNothingAndALaunchWithoutAWindowStillEnds)
{
    QWindow window;
    completeStartup(&window, {});
    // A launch that brings no window forward (a desktop action) still ends.
    const QByteArray next = "next-" + QByteArray::number(QCoreApplication::applicationPid());
    completeStartup(nullptr, next);
    const QList<QByteArray> heard = messagesUntil(startupRemoveMessage(next));
    EXPECT_TRUE(heard.contains(startupRemoveMessage(next)));
    EXPECT_FALSE(heard.contains("remove: ID="));
    EXPECT_TRUE(windowStartupId(static_cast<xcb_window_t>(window.winId())).isEmpty());
}

}  // namespace
}  // namespace murmo
