#pragma once

class QObject;

namespace murmo {

// Tells assistive tools that the part `object` shows or hides is now expanded or collapsed. Qt
// 6.4's AT-SPI bridge passes on no change of these states (only of checked, enabled, focused and
// a window's activation), so a screen reader kept saying "collapsed" of a part just opened: the
// event goes onto the accessibility bus from here, as the bridge would send it, and to Qt's
// own listeners. Main thread only.
void tellExpandedChange(QObject* object, bool expanded);

}  // namespace murmo
