#pragma once

#include "core/Scheduler.h"
#include "platform/input/TypingRuns.h"
#include "platform/windows/WindowSystem.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace murmo {

// The last look before keys go out (a paste chord, typed text): they reach whatever window has
// the keyboard, which must still be the one the text is for. Where it moved, the window the user
// went to keeps the keyboard. Main thread only.
class LookBeforeKeys {
public:
    // Keys wait while another program holds the keyboard (an open menu, a window switcher), as
    // long as a glance at one takes; a grab that lasts longer is a screen locker or a menu left
    // open, and the text goes to the clipboard rather than landing unexpectedly much later.
    static constexpr double keyboardHeldPollInterval = 0.1;
    static constexpr double keyboardHeldLimit = 3.0;
    // A front window that cannot be told is asked again this often, this many times, before the
    // text's window counts as gone from the front.
    static constexpr double unknownFrontInterval = 0.05;
    static constexpr int unknownFrontLooks = 12;

    struct Platform {
        Scheduler& main;
        WindowSystem& windows;
        // The window that has the keyboard: Murmo's own when the toolkit says so, else the one
        // the window system names (none when it names none).
        std::function<std::optional<RunningApplication>()> frontWindow;
        // Whether a window is Murmo's own.
        std::function<bool(const RunningApplication&)> isOwnWindow;
        // How the log names an application.
        std::function<QString(const RunningApplication&)> nameOf;
    };

    explicit LookBeforeKeys(Platform platform);
    LookBeforeKeys(const LookBeforeKeys&) = delete;
    LookBeforeKeys& operator=(const LookBeforeKeys&) = delete;

    // Runs `then` with the window in front once it can be told: at once where it is (a window, or
    // none for certain); where an application left the question unanswered, once it answers, or
    // with none when it is still untold after unknownFrontLooks looks. Begins the looks of a text
    // whose window is unknown: a front that stayed untold that long is not waited for again before
    // its keys while it stays so.
    void whenFrontTold(std::function<void(std::optional<RunningApplication>)> then, int looks = 0);
    // Runs `inFront` when `target` (none: the window was unknown when the insertion began) still
    // has the keyboard, else `moved`.
    void whenTargetInFront(const std::optional<RunningApplication>& target, std::function<void()> inFront,
                           std::function<void()> moved);
    // While another program holds the keyboard (keys sent now would go to it): false, and nothing
    // runs, when none does or that cannot be told; otherwise true, and `freed` runs once it let
    // go, or `held` when it still holds it after keyboardHeldLimit.
    bool waitWhileKeyboardHeld(std::function<void()> freed, std::function<void()> held, int polls = 0);
    // Asked between two runs of typed text (on the typing thread): answers on the main thread,
    // after the last look, whether the text's window still has the keyboard. A no notes in
    // `stoppedAt` how many characters (code points of the typed text) went out.
    TypingCheck checkBetweenRuns(const std::optional<RunningApplication>& target,
                                 std::shared_ptr<std::optional<qsizetype>> stoppedAt);
    // Whether a look waits for another program to let go of the keyboard.
    bool isWaiting() const { return !delayed_.empty(); }

private:
    // As whenTargetInFront; `lastLook`: the window system is asked afresh at the very end, where
    // it can be (the keys follow at once; the route makes its own last look between runs).
    void look(const std::optional<RunningApplication>& target, std::function<void()> inFront,
              std::function<void()> moved, bool lastLook, int unknownLooks = 0);
    // Whether a look that found `front` after `looks` looks asks again a moment later: an
    // application left it untold, and no front stayed untold for a whole wait since one was told.
    bool asksAgain(const std::optional<RunningApplication>& front, int looks);
    // Runs fn after the delay unless this is gone; several may be pending at once.
    void after(double delaySeconds, std::function<void()> fn);

    Platform platform_;
    std::map<std::uint64_t, DelayedWork> delayed_;
    std::uint64_t nextDelayedId_ = 0;
    // The front stayed untold for a whole wait (a terminal printing without pause) since the text
    // began: each run of its typed text is not held up as long again while it stays so.
    bool untoldForGood_ = false;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace murmo
