#include "app/insertion/LookBeforeKeys.h"

#include "app/insertion/InsertionLog.h"

namespace murmo {

using insertion::log;

LookBeforeKeys::LookBeforeKeys(Platform platform) : platform_(std::move(platform)) {}

void LookBeforeKeys::after(double delaySeconds, std::function<void()> fn)
{
    const auto id = nextDelayedId_++;
    delayed_[id] = platform_.main.postAfter(seconds(delaySeconds), [this, id, fn = std::move(fn)] {
        auto handle = delayed_.extract(id);
        fn();
    });
}

bool LookBeforeKeys::asksAgain(const std::optional<RunningApplication>& front, int looks)
{
    if (front || !platform_.windows.frontLeftUntold()) {
        untoldForGood_ = false;
        return false;
    }
    if (untoldForGood_)
        return false;
    if (looks < unknownFrontLooks) {
        if (looks == 0)
            log("⏳", QStringLiteral("The application in front did not say in time which window is in front, asking again"));
        return true;
    }
    log("⌨️", QStringLiteral("The window in front still cannot be told, the keys go wherever the keyboard is"));
    untoldForGood_ = true;
    return false;
}

void LookBeforeKeys::whenFrontTold(std::function<void(std::optional<RunningApplication>)> then, int looks)
{
    if (looks == 0)
        untoldForGood_ = false;
    auto front = platform_.frontWindow();
    if (asksAgain(front, looks)) {
        after(unknownFrontInterval, [this, then = std::move(then), looks] { whenFrontTold(then, looks + 1); });
        return;
    }
    then(std::move(front));
}

void LookBeforeKeys::whenTargetInFront(const std::optional<RunningApplication>& target, std::function<void()> inFront,
                                       std::function<void()> moved)
{
    look(target, std::move(inFront), std::move(moved), true);
}

void LookBeforeKeys::look(const std::optional<RunningApplication>& target, std::function<void()> inFront,
                          std::function<void()> moved, bool lastLook, int unknownLooks)
{
    // The front window still looks active while a menu holds the keyboard; once it lets go, the
    // front is looked at afresh (what the menu ran may have come to the front).
    if (waitWhileKeyboardHeld(
            [this, target, inFront, moved, lastLook, unknownLooks] { look(target, inFront, moved, lastLook, unknownLooks); },
            moved))
        return;
    const auto front = platform_.frontWindow();
    // Where the front window is told by the application in front (the accessibility bus), an
    // application busy with the keys just sent may leave the question unanswered for longer than
    // the main thread waits: no keys go out meanwhile, and it is asked again for a moment before
    // the text counts as having lost its window. A text whose window was unknown waits only for
    // a front left untold: none told for certain (a client outside the bus) is where it goes.
    if (target ? !front && unknownLooks < unknownFrontLooks : asksAgain(front, unknownLooks)) {
        after(unknownFrontInterval, [this, target, inFront, moved, lastLook, unknownLooks] {
            look(target, inFront, moved, lastLook, unknownLooks + 1);
        });
        return;
    }
    if (!target) {
        // The window was unknown when the insertion began (a client the desktop does not name):
        // the keys go wherever the keyboard is, unless a window Murmo knows has it now.
        if (front && (platform_.isOwnWindow(*front) || front->windowId != 0 || front->processId > 0)) {
            log("📋", QStringLiteral("The keyboard went to %1 before the keys were sent").arg(platform_.nameOf(*front)));
            moved();
            return;
        }
        inFront();
        return;
    }
    if (front && !platform_.isOwnWindow(*front) && isSameWindow(*front, *target)) {
        // The front window's application was asked after the compositor: its last word comes
        // right before the keys (a paste chord the user's switch let through would paste the
        // whole text into the other window).
        const std::function<bool()> stillActive =
            lastLook && target->windowId != 0 ? platform_.windows.activeWindowCheck(target->windowId) : nullptr;
        if (!stillActive || stillActive()) {
            inFront();
            return;
        }
    }
    log("📋", QStringLiteral("%1 is no longer in front, the keys are not sent").arg(platform_.nameOf(*target)));
    moved();
}

bool LookBeforeKeys::waitWhileKeyboardHeld(std::function<void()> freed, std::function<void()> held, int polls)
{
    if (platform_.windows.keyboardHeldElsewhere() != true)
        return false;
    if (polls == 0)
        log("⏳", QStringLiteral(
                     "Another program holds the keyboard (a menu, a switcher or a locked screen), the keys wait"));
    if (polls >= static_cast<int>(keyboardHeldLimit / keyboardHeldPollInterval + 0.5)) {
        log("📋", QStringLiteral("Another program still holds the keyboard, the keys are not sent"));
        held();
        return true;
    }
    after(keyboardHeldPollInterval, [this, freed = std::move(freed), held = std::move(held), polls] {
        if (!waitWhileKeyboardHeld(freed, held, polls + 1)) {
            log("⌨️", QStringLiteral("The keyboard is free again"));
            freed();
        }
    });
    return true;
}

TypingCheck LookBeforeKeys::checkBetweenRuns(const std::optional<RunningApplication>& target,
                                             std::shared_ptr<std::optional<qsizetype>> stoppedAt)
{
    std::weak_ptr<int> alive = lifetime_;
    // Called on the typing thread; the answer dies unanswered (a no) with this look.
    return [this, scheduler = &platform_.main, alive, target, stoppedAt](qsizetype typed,
                                                                         std::function<void(bool)> answer) {
        scheduler->post([this, alive, target, stoppedAt, typed, answer = std::move(answer)] {
            if (alive.expired())
                return;
            look(
                target, [answer] { answer(true); },
                [stoppedAt, typed, answer] {
                    *stoppedAt = typed;
                    answer(false);
                },
                false);
        });
    };
}

}  // namespace murmo
