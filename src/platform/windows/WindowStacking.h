#pragma once

class QWindow;

namespace murmo {

// Puts a shown top-level window just below the window in front (_NET_ACTIVE_WINDOW) on X11, so a
// window that appears without being asked for hides nothing the user works in. Asks the window
// manager as a pager does (_NET_RESTACK_WINDOW); where none runs, restacks the window itself.
// Does nothing without X11 or a window in front.
void stackBelowActiveWindow(QWindow& window);

}  // namespace murmo
