#pragma once

#include <QString>

#include <optional>

namespace murmo {

// Folds the recognizer's newest text into the session's transcript: a revision or extension of
// the same words replaces it, new words after a pause continue it. `previousEnd` is the latest
// end (seconds) of any segment seen so far, `currentStart` the start of the newest result's
// first segment. Characters are compared as user-perceived characters under canonical
// equivalence. The result is trimmed.
QString mergeTranscript(const QString& previous, const QString& current, std::optional<double> previousEnd,
                        std::optional<double> currentStart);

}  // namespace murmo
