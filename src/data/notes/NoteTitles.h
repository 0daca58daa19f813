#pragma once

#include <QString>
#include <QStringView>

namespace murmo {

// The word count of every automatic title.
inline constexpr int kAutomaticTitleWordCount = 3;
// The longest automatic title, in UTF-16 units before its "…": a "word" of a pasted log, base64 or
// a URL list can run to megabytes, and a title is drawn in the sidebar and the title field.
inline constexpr qsizetype kLongestAutomaticTitle = 100;

// The longest title a note is given by hand, in UTF-16 units: through the intents (murmoctl's
// --title) and in the window's title field alike. A title is a line in a list; every answer of
// the intents carries it, so one of many megabytes would make every answer that large.
inline constexpr qsizetype longestNoteTitle = 500;

// The title given to a note without words; counts as the untitled placeholder.
inline constexpr char16_t kUntitledNoteTitle[] = u"Untitled note";
// The untitled placeholder, recognised in any letter case.
inline constexpr char16_t kUntitledPlaceholderTitle[] = u"Untitled Note";

// Whitespace for notes: Unicode separators (Zs, Zl, Zp), U+0009..U+000D and U+0085.
bool isNoteWhitespace(QChar c);
// Removes note whitespace from both ends.
QString trimmedNoteText(const QString& text);

// The start of a body on one line, for previews that show a line or two: every line feed reads
// as a space, note whitespace is trimmed from both ends, and at most `limit` characters are
// kept (never half of a surrogate pair). Only that start of the body is read, so a preview of
// a note of many megabytes costs no more than one of a short note. `cut` (optional) tells
// whether text was left out.
QString bodyPreviewStart(QStringView body, qsizetype limit, bool* cut = nullptr);

// The automatic title of a text: its first `wordCount` words joined by single spaces, or
// "Untitled note" when it has no words. Past kLongestAutomaticTitle it is cut (never inside a
// surrogate pair) and ends in "…".
QString firstWords(QStringView text, int wordCount);
// True when the title is "Untitled Note" in any letter case, once trimmed.
bool isUntitledPlaceholderTitle(const QString& title);
// True when the title is empty, the placeholder, or exactly the automatic title of the body
// (canonically equivalent text counts as equal). A title the user typed is never automatic.
bool isAutomaticNoteTitle(const QString& title, QStringView body);

}  // namespace murmo
