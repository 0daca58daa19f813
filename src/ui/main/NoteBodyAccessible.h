#pragma once

#include <QStringView>

class QQuickItem;

namespace murmo {

class NoteBodyEditor;

// Assistive tools read a text edit's document; the note body editor's document breaks a long
// line into paragraphs (and folds a line without spaces with characters the note does not
// have). From here on, a screen reader reads `editor` as the note `body` holds it: its text,
// lengths and positions are the note's, the caret, the selection and the places of its
// characters those of the editor.
void readAsWritten(QQuickItem* editor, NoteBodyEditor* body);

// Tells a screen reader that the note `editor` shows changed at `position` (a position in the
// note before the change): `removed` went, `inserted` came. A text edit tells nothing of its
// own; without it a screen reader could not speak what was deleted nor refresh its braille line.
void tellTextChange(QQuickItem* editor, int position, QStringView removed, QStringView inserted);

}  // namespace murmo
