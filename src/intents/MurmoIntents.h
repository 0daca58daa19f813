#pragma once

#include "intents/MurmoIntentError.h"

#include <QString>

#include <optional>

namespace murmo {

class MurmoIntentController;

// The intents that do more than one controller call. The others are the controller's
// operations as they stand.

// The longest text a new note may have, in characters. Notes are dictations and what is typed
// beside them; a note far longer than this would hold the whole program up each time it is
// saved or read, so it is refused before anything is stored.
constexpr qsizetype longestNewNote = 2'000'000;

// "Text Note": the text and the title are trimmed; a blank text fails with emptyNote and creates
// nothing, a longer one than longestNewNote fails with noteTooLong and creates nothing, a blank
// title counts as none and one longer than longestNoteTitle fails with titleTooLong. Answers
// "Created <title> in Murmo.".
IntentOutcome<QString> createNoteIntent(const MurmoIntentController& controller, const QString& text,
                                        const std::optional<QString>& titleText);
// "Text Note" from the launcher, which has no text to give: the clipboard's text becomes the note.
IntentOutcome<QString> createNoteFromClipboardIntent(const MurmoIntentController& controller,
                                                     const std::optional<QString>& titleText);
// "Open Note" from the launcher, which cannot pick a note: the latest note with text.
IntentOutcome<QString> openLatestNoteIntent(const MurmoIntentController& controller);

}  // namespace murmo
