#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

namespace murmo {

// Asked on the typing thread between two runs of typed text, with the number of characters (code
// points) typed so far. It answers, on any thread and when it likes, whether to type on; the
// typing waits for the answer.
using TypingCheck = std::function<void(qsizetype typed, std::function<void(bool goOn)> answer)>;

// The pauses of one typing request: before the character at each run's start (but the first), the
// check is asked. Used on the typing thread only.
class TypingRuns {
public:
    // `runEnds`: code-point offsets where a run ends, ascending. No check: no pause.
    TypingRuns(std::vector<qsizetype> runEnds, TypingCheck check);

    // Before the character at `position` (counted from the text's start) is typed: whether to
    // type it. Asks the check where a run starts there; positions come in ascending order.
    bool goOnAt(qsizetype position);
    // Whether the check would be asked before the character at `position`.
    bool isRunStart(qsizetype position) const;
    // Whether a check said no (or never answered).
    bool stopped() const { return stopped_; }

private:
    std::vector<qsizetype> ends_;
    TypingCheck check_;
    std::size_t next_ = 0;
    bool stopped_ = false;
};

// Where runs of about `graphemesPerRun` characters as the user sees them end in `text`, as
// code-point offsets; a cluster (an emoji with its modifiers, a letter with its marks) is never
// split. The last offset is the text's end.
std::vector<qsizetype> typingRunEnds(const QString& text, int graphemesPerRun);

}  // namespace murmo
