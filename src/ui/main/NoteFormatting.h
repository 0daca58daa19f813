#pragma once

#include "data/notes/NoteData.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace murmo {

// The sidebar's order setting: "oldestFirst", or newest first for every other stored value.
bool isOldestFirst(const QString& sortOrderRaw);

// True when note a is listed before note b: by creation time in the chosen direction, notes of
// one instant by the upper-case text of their ids (the same in both directions).
bool noteOrdering(const NoteData& a, const NoteData& b, bool oldestFirst);

// "1 note", otherwise "<n> notes".
QString noteCountLabel(qint64 count);

// How much of a body a sidebar row shows at most: more than two lines of the widest sidebar.
inline constexpr qsizetype kNotePreviewLength = 300;
// The body on one line, trimmed, its first kNotePreviewLength characters; "No content" when
// nothing is left.
QString notePreviewText(const QString& body);

// "Today at 9:05 AM", "Yesterday at 8:30 PM", or "Mar 3, 2025 at 4:07 PM", by calendar days
// of the local time zone. The patterns are fixed; month and AM/PM names come from `locale`.
QString relativeTimestamp(const QDateTime& date, const QDateTime& now, const QLocale& locale);

// The live preview's merge: both texts trimmed, joined by one space, or whichever is not empty.
QString joinDictationText(const QString& base, const QString& addition);

}  // namespace murmo
