#pragma once

#include <QString>

namespace murmo {

// Whether a dictation holds strong language that the language model tends to soften: such text
// is kept as spoken (only the rule-based cleanup touches it), in dictations and in the setup's
// trial alike.
bool isSafetySensitive(const QString& text);

}  // namespace murmo
