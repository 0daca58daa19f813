// A window's taskbar state as a taskbar on the suite's X server reads it: the window type, the
// skip-taskbar state and the owner window, switched both ways while the window is shown and while
// it is hidden.

#include "platform/windows/TaskbarPresence.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace murmo {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// What a taskbar reads of a window, over a connection of its own.
class TaskbarView {
public:
    TaskbarView() : connection_(xcb_connect(qgetenv("MURMO_TEST_X11_DISPLAY").constData(), nullptr)) {}
    ~TaskbarView() { xcb_disconnect(connection_); }

    bool isConnected() const { return !xcb_connection_has_error(connection_); }

    struct State {
        std::string type;
        bool skipsTaskbar = false;
        bool transient = false;
        bool operator==(const State&) const = default;
    };

    State read(xcb_window_t window)
    {
        State state;
        const std::vector<xcb_atom_t> types = property(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        if (!types.empty())
            state.type = name(types.front());
        const std::vector<xcb_atom_t> states = property(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
        state.skipsTaskbar =
            std::find(states.begin(), states.end(), atom("_NET_WM_STATE_SKIP_TASKBAR")) != states.end();
        state.transient = !property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty();
        return state;
    }

private:
    xcb_atom_t atom(const char* text)
    {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection_,
                                  xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(text)), text),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    std::string name(xcb_atom_t value)
    {
        Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, value), nullptr), &std::free);
        return reply ? std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                     : std::string();
    }
    std::vector<xcb_atom_t> property(xcb_window_t window, xcb_atom_t key, xcb_atom_t type)
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, key, type, 0, 64), nullptr),
            &std::free);
        if (!reply || reply->format != 32)
            return {};
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        return {values, values + xcb_get_property_value_length(reply.get()) / 4};
    }

    xcb_connection_t* connection_;
};

// Qt writes its own window state when it shows a window; a change lands a moment later.
TaskbarView::State settled(TaskbarView& view, xcb_window_t window, const TaskbarView::State& wanted)
{
    QDeadlineTimer deadline(5000);
    TaskbarView::State state = view.read(window);
    while (!(state == wanted) && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
        state = view.read(window);
    }
    return state;
}

TEST(TaskbarPresence, FollowsTheSwitchBothWaysShownOrHiddenAndNamesNoOwner)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's X server";
    ASSERT_TRUE(canLeaveTaskbar());
    TaskbarView taskbar;
    ASSERT_TRUE(taskbar.isConnected());
    const TaskbarView::State normal{"_NET_WM_WINDOW_TYPE_NORMAL", false, false};
    const TaskbarView::State skipped{"_NET_WM_WINDOW_TYPE_UTILITY", true, false};

    QWindow window;
    window.resize(200, 100);
    const auto id = static_cast<xcb_window_t>(window.winId());
    struct Step {
        const char* name;
        bool shown;
        bool inTaskbar;
    };
    for (const Step& step : {Step{"hidden, out", false, false}, Step{"shown after", true, false},
                             Step{"shown, back in", true, true}, Step{"shown, out again", true, false},
                             Step{"hidden again", false, false}, Step{"shown again", true, false},
                             Step{"hidden, in", false, true}, Step{"shown after", true, true}}) {
        SCOPED_TRACE(step.name);
        if (step.shown && !window.isVisible())
            window.show();
        else if (!step.shown && window.isVisible())
            window.hide();
        setTaskbarPresence(window, step.inTaskbar);
        EXPECT_EQ(settled(taskbar, id, step.inTaskbar ? normal : skipped), step.inTaskbar ? normal : skipped);
    }
}

}  // namespace
}  // namespace murmo
