#pragma once

class QWindow;

namespace murmo {

// Tells a screen reader each new title of `window`, its name on the accessibility bus: Qt 6.4
// renames a window there without an event, so a screen reader keeps announcing the old name
// (the setup window is named after the step it shows).
void announceTitleChanges(QWindow& window);

}  // namespace murmo
