#pragma once

namespace murmo {

// Qt 6.4 tells assistive tools where its controls are in its own scaled units: on X11 with the
// desktop scaled to 2 every box a magnifier follows or a screen reader's mouse review reads is
// half its size and half its distance from the screen's corner. From this call on the process
// answers those questions (extents, positions, sizes, the object at a point, a text's character
// and range boxes, the character at a point) in the screen's own pixels, everything else as Qt
// does. Once per process, and only on X11: a Wayland client knows no screen positions.
void answerAccessiblePositionsInScreenPixels();

}  // namespace murmo
