#pragma once

#include "core/KeyLanding.h"

#include <QtGlobal>

#include <functional>
#include <vector>

namespace murmo {

// Asked on the typing thread between two runs of typed text, with the number of characters (code
// points) typed so far. It answers, on any thread and when it likes, whether to type on; the
// typing waits for the answer.
using TypingCheck = std::function<void(qsizetype typed, std::function<void(bool goOn)> answer)>;

// How one typing request pauses and where its keys must go: before the character at each run's
// start (but the first) `check` is asked; `window` is the X11 window that must still have the
// keyboard focus as each run goes out (0: not known), looked at where a route can do so in the
// same step as its keys.
struct TypingPlan {
    // Code-point offsets where a run ends, ascending. No check: no pause.
    std::vector<qsizetype> runEnds;
    TypingCheck check;
    quint64 window = 0;
    // Told, on the typing thread, how many characters (code points) had gone out when the typing
    // stopped because `window` no longer had the keyboard (or `lastLook` said no).
    std::function<void(qsizetype typed)> windowLeft;
    // Asked on the typing thread right before each character's keys go out, where the window
    // system can look afresh but not in the same step as the keys (a Wayland compositor that names
    // its windows): whether the text's window is still the active one. Empty: not asked.
    std::function<bool()> lastLook;
    // Where the route's keys go out on the connection the window system hears of its windows on
    // (the virtual keyboard on a wlroots compositor): asked on the typing thread in place of the
    // last look, it makes that look and sends the character's keys in one step, and tells where
    // they went. Empty: not used.
    LookAndSendKeys lookAndSend;
    // Told, on the typing thread, where the keys of the character at `typed` went into the
    // window the user switched to (a switch made between the look and the keys) and the typing
    // stopped: `windowLeft` hears the same count, which that character is not part of.
    std::function<void(qsizetype typed)> keyWentElsewhere;
};

// The pauses of one typing request: before the character at each run's start (but the first), the
// check is asked. Used on the typing thread only.
class TypingRuns {
public:
    explicit TypingRuns(TypingPlan plan);

    // Before the character at `position` (counted from the text's start) is typed: whether to
    // type it. Asks the check where a run starts there; positions come in ascending order.
    bool goOnAt(qsizetype position);
    // Whether the check would be asked before the character at `position`.
    bool isRunStart(qsizetype position) const;
    // Whether a check said no (or never answered).
    bool stopped() const { return stopped_; }
    // Where the run that starts at `position` ends (past the text's end for the last).
    qsizetype runEndAfter(qsizetype position) const;
    // The window the keys are for (0: not known).
    quint64 window() const { return window_; }
    // The window no longer had the keyboard before the character at `position`: the typing stops.
    void windowLeftAt(qsizetype position);
    // Right before the keys of the character at `position` go out (nothing may come between):
    // whether the window is still the active one, by the plan's last look (yes where it has
    // none). A no stops the typing there.
    bool stillInFrontAt(qsizetype position);
    // Sends the keys of the character at `position`, which `writeKeys` writes: after the plan's
    // last look, or with the look in one step where the plan has that (the route then has
    // nothing left to send). Whether the typing goes on; a no stops it, the window left or the
    // connection broken.
    bool sendAt(qsizetype position, const std::function<void()>& writeKeys);

private:
    std::vector<qsizetype> ends_;
    TypingCheck check_;
    quint64 window_ = 0;
    std::function<void(qsizetype)> windowLeft_;
    std::function<bool()> lastLook_;
    LookAndSendKeys lookAndSend_;
    std::function<void(qsizetype)> keyWentElsewhere_;
    std::size_t next_ = 0;
    bool stopped_ = false;
};

// Where runs of about `graphemesPerRun` characters as the user sees them end in `text`, as
// code-point offsets; a cluster (an emoji with its modifiers, a letter with its marks) is never
// split. The last offset is the text's end.
std::vector<qsizetype> typingRunEnds(const QString& text, int graphemesPerRun);

}  // namespace murmo
