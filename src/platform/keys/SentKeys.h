#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace murmo {

struct KeyEvent;

// The keys this application synthesizes itself (a paste chord, typed text), noted as they are
// sent, so that when a key monitor sees them come back they are told from the user's: Murmo's
// own Ctrl+V is never the user's chord, toggle or paste hotkey. Thread-safe: keys are noted on
// whichever thread sends them and taken on the main thread.
class SentKeys {
public:
    // A noted key that no monitor reports within this long is forgotten: not every monitor sees
    // synthesized keys (evdev does not see XTest's), and a busy machine delivers them late.
    static constexpr std::chrono::seconds unseenLimit{5};

    // Codes are Linux input codes, as in KeyEvent.
    void note(std::uint16_t code, bool press);
    // Whether a synthesized event is one of the keys noted and not yet seen (it is seen then).
    // A key another program synthesized (xdotool, a test's XTest) is not Murmo's.
    bool take(const KeyEvent& event);

private:
    struct Noted {
        std::uint16_t code;
        bool press;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex_;
    std::deque<Noted> noted_;
};

}  // namespace murmo
