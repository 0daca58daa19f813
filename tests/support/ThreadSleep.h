#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace murmo::test {

// Whether the thread (its kernel id, set by the thread itself with ::gettid(); 0 until then)
// sleeps on a lock or a condition, its kernel wait channel being a futex, within 30 s. A test that
// checks that a call keeps waiting looks once the call sleeps, not after a fixed time a busy
// machine may not give the thread.
inline bool waitUntilAsleep(const std::atomic<pid_t>& thread)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (const pid_t id = thread.load()) {
            std::ifstream channel("/proc/self/task/" + std::to_string(id) + "/wchan");
            std::string name;
            if (std::getline(channel, name) && name.find("futex") != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace murmo::test
