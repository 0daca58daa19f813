#pragma once

#include <functional>

namespace murmo {

// Where the keys of one typed character went, as told by a look at the window in front made in
// one step with them.
enum class KeyLanding {
    notSent,       // the text's window was no longer in front: nothing went out
    inWindow,      // the keys went into the text's window
    inOtherWindow, // a switch the desktop made between the look and the keys gave them to the
                   // window switched to
    failed,        // the connection to the desktop broke
};

// Looks afresh whether the text's window is still in front and, if so, has `writeKeys` write the
// character's keys and sends them so that where they went can be told; answers where they went.
using LookAndSendKeys = std::function<KeyLanding(const std::function<void()>& writeKeys)>;

}  // namespace murmo
