#pragma once

#include <QString>
#include <QStringView>

namespace murmo {

// The word count of every automatic title.
inline constexpr int kAutomaticTitleWordCount = 3;

// The title given to a note without words; counts as the untitled placeholder.
inline constexpr char16_t kUntitledNoteTitle[] = u"Untitled note";
// The untitled placeholder, recognised in any letter case.
inline constexpr char16_t kUntitledPlaceholderTitle[] = u"Untitled Note";

// Whitespace for notes: Unicode separators (Zs, Zl, Zp), U+0009..U+000D and U+0085.
bool isNoteWhitespace(QChar c);
// Removes note whitespace from both ends.
QString trimmedNoteText(const QString& text);

// The automatic title of a text: its first `wordCount` words joined by single spaces, or
// "Untitled note" when it has no words.
QString firstWords(QStringView text, int wordCount);
// True when the title is "Untitled Note" in any letter case, once trimmed.
bool isUntitledPlaceholderTitle(const QString& title);
// True when the title is empty, the placeholder, or exactly the automatic title of the body
// (canonically equivalent text counts as equal). A title the user typed is never automatic.
bool isAutomaticNoteTitle(const QString& title, QStringView body);

}  // namespace murmo
