// Which window is in front, as the X server and a window manager's hint tell it. The test plays
// the window manager on the suite's X server: it sets the active-window hint on the root window
// and WM_STATE on the windows it "manages".

#include "platform/windows/X11WindowSystem.h"

#include "support/QtTestUtils.h"

// Before Xlib, whose macros (None, Bool) would clash with its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

namespace murmo {
namespace {

class X11FrontWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
            GTEST_SKIP() << "needs the suite's X server";
        display_ = XOpenDisplay(qgetenv("MURMO_TEST_X11_DISPLAY").constData());
        ASSERT_NE(display_, nullptr);
        root_ = DefaultRootWindow(display_);
        activeHint_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        windows_ = X11WindowSystem::open(nullptr);
        ASSERT_NE(windows_, nullptr);
    }

    void TearDown() override
    {
        if (!display_)
            return;
        XDeleteProperty(display_, root_, activeHint_);
        for (Window w : made_)
            XDestroyWindow(display_, w);
        XCloseDisplay(display_);
    }

    // A mapped top-level window of process `pid`; `managed` gives it WM_STATE.
    Window makeWindow(long pid, bool managed)
    {
        const Window w = XCreateSimpleWindow(display_, root_, 0, 0, 50, 50, 0, 0, 0);
        made_.push_back(w);
        const unsigned long pidValue = static_cast<unsigned long>(pid);
        XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pidValue), 1);
        if (managed) {
            const Atom wmState = XInternAtom(display_, "WM_STATE", False);
            const long state[2] = {1, 0};  // NormalState, no icon
            XChangeProperty(display_, w, wmState, wmState, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(state), 2);
        }
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }

    void hintActive(Window w)
    {
        const unsigned long value = w;
        XChangeProperty(display_, root_, activeHint_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }

    void focus(Window w)
    {
        XSetInputFocus(display_, w, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    Atom activeHint_ = 0;
    std::vector<Window> made_;
    std::unique_ptr<X11WindowSystem> windows_;
};

// Murmo's window opened at start and had the focus; the user's application got it afterwards
// without the hint following (the focus given directly, not through the window manager). Keys
// and pastes go to the focus window, so that is the one in front.
TEST_F(X11FrontWindow, TheFocusedManagedWindowWinsOverAStaleHint)
{
    const Window murmo = makeWindow(getpid(), true);
    const Window editor = makeWindow(4242, true);
    hintActive(murmo);
    focus(editor);
    auto front = windows_->frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->windowId, editor);
    EXPECT_EQ(front->processId, 4242);

    // The hint and the focus agree: nothing to decide.
    hintActive(editor);
    EXPECT_EQ(windows_->frontmostApplication()->windowId, editor);
}

TEST_F(X11FrontWindow, TheHintStandsWhenTheFocusIsOnAWindowNobodyManages)
{
    const Window editor = makeWindow(4242, true);
    const Window managersOwn = makeWindow(1, false);
    hintActive(editor);
    focus(managersOwn);
    EXPECT_EQ(windows_->frontmostApplication()->windowId, editor);
    focus(PointerRoot);
    EXPECT_EQ(windows_->frontmostApplication()->windowId, editor);
}

// A client that answers the window manager's ping, slowly: the test plays the client, taking its
// time before it answers. Murmo hears the answer only once it is given, and also when a round
// trip of its own has read it off the connection before the event loop got to it.
TEST_F(X11FrontWindow, APingIsAnsweredOnlyWhenTheClientGetsToIt)
{
    const Window client = makeWindow(4242, true);
    const Window deaf = makeWindow(4243, true);
    Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    XSetWMProtocols(display_, client, &ping, 1);
    XSync(display_, False);

    EXPECT_FALSE(windows_->ping(deaf, [] { ADD_FAILURE() << "a window without the protocol was pinged"; }));
    int answers = 0;
    ASSERT_TRUE(windows_->ping(client, [&] { ++answers; }));

    // The client is busy: the ping waits in its queue, and nothing is heard meanwhile. Looked at
    // once the ping has reached the client, after a round trip of Murmo's own has read all the
    // server had for it and what that set going has run.
    XEvent event{};
    ASSERT_TRUE(test::waitUntil([&] { return XCheckTypedWindowEvent(display_, client, ClientMessage, &event); }));
    windows_->frontmostApplication();
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(static_cast<Atom>(event.xclient.data.l[0]), ping);
    EXPECT_EQ(static_cast<Window>(event.xclient.data.l[2]), client);
    // The answer as clients give it: the same message, sent back to the root window.
    event.xclient.window = root_;
    XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XSync(display_, False);
    windows_->frontmostApplication();  // a round trip after the answer came
    EXPECT_TRUE(test::waitUntil([&] { return answers == 1; }, std::chrono::seconds(5)));
    // Told once, and a second answer to the same ping is not a new one: looked at once a round
    // trip after it has read it off the connection and what that set going has run.
    XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XSync(display_, False);
    windows_->frontmostApplication();
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_EQ(answers, 1);
}

// A menu (or a window switcher, or a screen locker) grabs the keyboard; the focus stays on the
// window in front, which therefore still looks active. Murmo tells by the grab, and its own
// look leaves nothing behind that would keep the user's keys from their window or a menu.
TEST_F(X11FrontWindow, AKeyboardGrabOfAnotherClientIsSeenWhileItLasts)
{
    const Window editor = makeWindow(4242, true);
    hintActive(editor);
    focus(editor);
    EXPECT_EQ(windows_->keyboardHeldElsewhere(), std::optional(false));

    // The test plays the menu on its own connection.
    ASSERT_EQ(XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(display_, False);
    EXPECT_EQ(windows_->keyboardHeldElsewhere(), std::optional(true));
    EXPECT_EQ(windows_->frontmostApplication()->windowId, editor);
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(windows_->keyboardHeldElsewhere(), std::optional(false));

    // Murmo's look gave the keyboard back at once: a menu opened after it gets its grab.
    ASSERT_EQ(XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
}

}  // namespace
}  // namespace murmo
