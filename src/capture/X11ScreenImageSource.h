#pragma once

#include "capture/ScreenTextRecognition.h"

namespace murmo {

// Screenshots of the X11 display named by $DISPLAY: the root window, which spans every
// monitor, read over XCB into an 8-bit grey image (all that text recognition needs).
// Each capture opens and closes its own connection, so nothing stays open between passes and
// the capture thread never shares Qt's connection. Without an X display (Wayland without
// Xwayland, a console) there is no screen to capture.
class X11ScreenImageSource final : public ScreenImageSource {
public:
    ScreenImage captureScreenImage() override;

    // The error of a capture without any screen: domain "VisualContextManager", code 1.
    static Error noDisplaysError();
};

}  // namespace murmo
