#include "platform/accessibility/WindowActivations.h"

namespace murmo {

void WindowActivations::told(const std::string& application, const std::string& window, bool active)
{
    if (active) {
        active_[application] = window;
        return;
    }
    // The window that lost the activation after another of its application had gained it leaves
    // that one active.
    const auto found = active_.find(application);
    if (found != active_.end() && found->second == window)
        active_.erase(found);
}

bool WindowActivations::active(const std::string& application, const std::string& window) const
{
    const auto found = active_.find(application);
    return found != active_.end() && found->second == window;
}

}  // namespace murmo
