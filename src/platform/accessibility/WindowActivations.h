#pragma once

#include <map>
#include <string>

namespace murmo {

// Which window of each application on the accessibility bus told last, by an event, that it became
// the active one, until it tells that it lost that. GTK 4.8 shows a second window of an
// application as a filler whose states never say it is shown nor active, though it sends both
// events as any window does: for such a window these events are all there is to go by.
// Applications are named by their connection on the bus, windows by their object path.
class WindowActivations {
public:
    // `window` of `application` told that it became active (`active`) or lost the activation.
    void told(const std::string& application, const std::string& window, bool active);
    // Whether `window` of `application` is the window of that application that told last that it
    // became active, and has not told since that it lost the activation.
    bool active(const std::string& application, const std::string& window) const;

private:
    // One window per application: an application has one active window at a time, and the events
    // of two windows swapping the activation may come in either order.
    std::map<std::string, std::string> active_;
};

}  // namespace murmo
