#include "platform/keys/SentKeys.h"

#include "platform/keys/KeyMonitor.h"

#include <algorithm>

namespace murmo {

void SentKeys::note(std::uint16_t code, bool press)
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    while (!noted_.empty() && now - noted_.front().at > unseenLimit)
        noted_.pop_front();
    noted_.push_back({code, press, now});
}

bool SentKeys::take(const KeyEvent& event)
{
    if (!event.synthetic || event.action == KeyAction::repeat)
        return false;
    const bool press = event.action == KeyAction::press;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    while (!noted_.empty() && now - noted_.front().at > unseenLimit)
        noted_.pop_front();
    const auto found = std::find_if(noted_.begin(), noted_.end(),
                                    [&](const Noted& noted) { return noted.code == event.code && noted.press == press; });
    if (found == noted_.end())
        return false;
    noted_.erase(found);
    return true;
}

}  // namespace murmo
