#include "XTestKey.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace murmo::test {

XTestKey::XTestKey(const QByteArray& display) : display_(XOpenDisplay(display.constData())) {}

XTestKey::~XTestKey()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

void XTestKey::setRightControl(bool down)
{
    auto* x = static_cast<Display*>(display_);
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Control_R), down ? True : False, CurrentTime);
    XFlush(x);
}

}  // namespace murmo::test
