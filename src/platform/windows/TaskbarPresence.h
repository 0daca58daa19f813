#pragma once

class QWindow;

namespace murmo {

// Whether a desktop lets Murmo take a window out of its taskbar: X11 window managers and
// taskbars honour the EWMH hints; Wayland has no such request.
bool canLeaveTaskbar();

// Puts a top-level window in the taskbar (a normal window) or takes it out (a utility window the
// taskbar and pager skip). On X11 both the window type and _NET_WM_STATE_SKIP_TASKBAR are set,
// as taskbars differ in which one they read; the window never names another as its owner
// (WM_TRANSIENT_FOR), so nothing stale is left when it goes back into the taskbar. A shown window
// changes at once; a hidden one is ready for its next showing. Does nothing where the desktop
// cannot (see canLeaveTaskbar).
void setTaskbarPresence(QWindow& window, bool inTaskbar);

}  // namespace murmo
