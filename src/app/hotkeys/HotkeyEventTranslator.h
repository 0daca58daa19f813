#pragma once

#include "core/Scheduler.h"
#include "platform/keys/KeyMonitor.h"
#include "platform/keys/SentKeys.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace murmo {

// What the hotkey decisions see: a key code (Linux input code) and the modifier flags held
// (ModifierFlags bits). A flags-changed event carries the code of the modifier that changed.
struct HotkeyEvent {
    std::uint16_t keyCode = 0;
    std::uint32_t modifierFlags = 0;
};

// Turns the key monitor's raw presses and releases into the hotkey events: a flags-changed
// event whenever the held modifiers (or the dictation key) change, and a key-down event for
// every press of another key. Auto-repeat is dropped, so a held hotkey fires once.
//
// The dictation key sets the function flag. It is KEY_FN, which acts at once; on a keyboard
// that has not sent KEY_FN, Right Ctrl stands in: it counts as Control until it has been held
// for standInDelay with no other key pressed (the other Control key excepted, so both Control
// keys together work for the toggle), and then as the dictation key alone. Whoever must not
// wait that long (capture, so the first words are heard) is told at the press that the stand-in
// may be starting, and told again if it turns out to be a chord or a tap.
class HotkeyEventTranslator {
public:
    static constexpr Duration standInDelay = seconds(0.2);

    using Handler = std::function<void(const HotkeyEvent&)>;
    // Right Ctrl went down and may become the dictation key (`pending`), or it did not: another
    // key joined it or it was let go within standInDelay (`dropped`). Becoming the dictation key
    // is the flags-changed event with the function flag.
    enum class StandInChange { pending, dropped };
    using StandInHandler = std::function<void(StandInChange)>;

    explicit HotkeyEventTranslator(Scheduler& scheduler);

    void setHandlers(Handler flagsChanged, Handler keyDown);
    void setStandInHandler(StandInHandler handler) { standInChanged_ = std::move(handler); }
    // The keys this application sends itself: seen coming back, they are not the user's and
    // change nothing here (a paste chord sent while the user holds the dictation key or Super).
    void setSentKeys(std::shared_ptr<SentKeys> sentKeys) { sentKeys_ = std::move(sentKeys); }
    void handle(const KeyEvent& event);
    // Forgets every held key and a pending stand-in, without emitting anything.
    void reset();

    std::uint32_t modifierFlags() const;
    // A keyboard has sent KEY_FN since this translator was made: that key is the dictation key.
    bool hasSeenFnKey() const { return !keyboardsWithFn_.empty(); }
    // The key that sets the function flag now: KEY_FN, or KEY_RIGHTCTRL once it stands in; 0 while
    // the flag is clear.
    std::uint16_t dictationKeyHeld() const;

private:
    enum class StandIn { none, pending, armed, chord };

    void onStandInDelayElapsed();
    // Events handled late come in a burst: Right Ctrl was held alone long enough by the time the
    // keyboard sent `event` (its clock tells), whatever the timer has seen.
    void armStandInIfHeldLongEnough(const KeyEvent& event);
    void emitFlagsChanged(std::uint16_t code);
    void emitStandInChange(StandInChange change);

    Scheduler& scheduler_;
    Handler flagsChanged_;
    Handler keyDown_;
    StandInHandler standInChanged_;
    std::shared_ptr<SentKeys> sentKeys_;
    // Held keys by keyboard, so a key held on two keyboards stays held until both let go.
    std::set<std::pair<std::uint32_t, std::uint16_t>> held_;
    // Keyboards that have sent KEY_FN: their Right Ctrl is an ordinary Control key.
    std::set<std::uint32_t> keyboardsWithFn_;
    bool capsLockOn_ = false;
    StandIn standIn_ = StandIn::none;
    std::uint32_t standInDevice_ = 0;
    std::optional<std::uint32_t> standInPressedAt_;  // the keyboard's time of the press
    DelayedWork standInTimer_;
};

}  // namespace murmo
