#pragma once

#include "intents/MurmoIntentError.h"

#include <QString>

#include <optional>

namespace murmo {

class MurmoIntentController;

// The intents that do more than one controller call. The others are the controller's
// operations as they stand.

// "Text Note": the text and the title are trimmed; a blank text fails with emptyNote and creates
// nothing, a blank title counts as none. Answers "Created <title> in Murmo.".
IntentOutcome<QString> createNoteIntent(const MurmoIntentController& controller, const QString& text,
                                        const std::optional<QString>& titleText);
// "Text Note" from the launcher, which has no text to give: the clipboard's text becomes the note.
IntentOutcome<QString> createNoteFromClipboardIntent(const MurmoIntentController& controller,
                                                     const std::optional<QString>& titleText);
// "Open Note" from the launcher, which cannot pick a note: the latest note with text.
IntentOutcome<QString> openLatestNoteIntent(const MurmoIntentController& controller);

}  // namespace murmo
