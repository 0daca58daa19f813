#pragma once

#include <QColor>
#include <QStringView>

namespace murmo {

// The colour of a hexadecimal text: 3 digits (RGB), 6 (RRGGBB) or 8 (AARRGGBB, alpha first).
// Characters other than letters and digits are dropped from both ends ("#ff3b30\n"); an
// optional "0x" is read as a prefix; reading stops at the first non-hex character. A text of
// any other length gives an almost transparent near-black (1, 1, 0 at alpha 1), never a failure.
QColor colorFromHex(QStringView text);

// The eight colours every window draws with, each parsed once on first use.
namespace palette {
const QColor& appBackground();
const QColor& surfaceBackground();
const QColor& selectionFill();
const QColor& borderStroke();
const QColor& tertiaryText();
const QColor& accentRed();
const QColor& primaryText();
const QColor& secondaryText();
}  // namespace palette

}  // namespace murmo
