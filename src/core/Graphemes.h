#pragma once

#include <QString>

namespace murmo {

// Characters as the user sees them: extended grapheme clusters (an emoji with its modifiers,
// a letter with its combining marks, a CR LF pair are one each).
int graphemeCount(const QString& text);
// The first of them ("" for an empty text).
QString firstGrapheme(const QString& text);

}  // namespace murmo
