#include "shell/ShutdownDeadline.h"

#include <atomic>
#include <string>
#include <thread>

#include <cstdio>

#include <unistd.h>

namespace murmo {

void ShutdownDeadline::arm(std::chrono::milliseconds within)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    // Made now: when the deadline passes, the allocator or the output stream may be the very
    // lock that holds the process, so the thread then only makes system calls.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(within).count());
    std::string message = std::string("⚠️ AppDelegate: Murmo did not end within ") + seconds
        + " s of quitting; ending it now\n";
    std::thread([within, message = std::move(message)] {
        std::this_thread::sleep_for(within);
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, message.data(), message.size());
        ::_exit(1);
    }).detach();
}

}  // namespace murmo
