#pragma once

#include <QString>
#include <QStringView>

namespace murmo {

// Words of a dictated text as a reader counts them: Unicode word segmentation for the user's
// locale (dictionary-based for scripts written without spaces), where only segments holding a
// letter, number, kana or ideograph count; punctuation, spaces and symbols do not.
qint64 countWords(QStringView text);

// Unicode scalar values that are not white space or line breaks. A base letter plus a combining
// accent counts 2.
qint64 countNonWhitespaceCharacters(QStringView text);

// The white-space-and-line-break set: general categories Zs, Zl, Zp, and U+0009-U+000D, U+0085.
bool isWhitespaceOrNewline(char32_t scalar);

// The text without white space and line breaks (the set above) at either end.
QString trimmedWhitespace(QStringView text);

}  // namespace murmo
