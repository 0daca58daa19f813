#pragma once

// A panel's X11 system tray of the XEmbed protocol for tests, on the suite's X server: it owns
// the screen's tray selection, announces itself as a tray does, and counts the requests of
// applications that want their icon docked. It embeds nothing.

#include <QByteArray>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace murmo::test {

class FakeXEmbedTray {
public:
    ~FakeXEmbedTray() { stop(); }

    bool start()
    {
        display_ = XOpenDisplay(qgetenv("MURMO_TEST_X11_DISPLAY").constData());
        if (!display_)
            return false;
        const int screen = DefaultScreen(display_);
        const Window root = RootWindow(display_, screen);
        selection_ = XInternAtom(display_, ("_NET_SYSTEM_TRAY_S" + QByteArray::number(screen)).constData(), False);
        opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        if (XGetSelectionOwner(display_, selection_) != window_)
            return false;
        XEvent manager{};
        manager.xclient.type = ClientMessage;
        manager.xclient.window = root;
        manager.xclient.message_type = XInternAtom(display_, "MANAGER", False);
        manager.xclient.format = 32;
        manager.xclient.data.l[0] = CurrentTime;
        manager.xclient.data.l[1] = static_cast<long>(selection_);
        manager.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(display_, root, False, StructureNotifyMask, &manager);
        XSync(display_, False);
        return true;
    }

    // The tray ends, as a panel that quits: its window goes, and with it the selection.
    void stop()
    {
        if (!display_)
            return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        display_ = nullptr;
    }

    // SYSTEM_TRAY_REQUEST_DOCK messages received so far.
    int dockRequests()
    {
        while (display_ && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0)
                ++dockRequests_;
        }
        return dockRequests_;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom selection_ = None;
    Atom opcode_ = None;
    int dockRequests_ = 0;
};

}  // namespace murmo::test
