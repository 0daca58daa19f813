#pragma once

#include <chrono>

namespace murmo {

// The last resort of a quit. Once what must be saved is saved, the process ends within the
// bound even when a library's shut-down never returns (a lock whose holder is gone, a thread
// that cannot be joined): a line says so and the process leaves with status 1. A normal end
// comes long before and leaves the deadline unused. Arming again keeps the earlier deadline.
class ShutdownDeadline {
public:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    static constexpr bool instrumented = true;
#else
    static constexpr bool instrumented = false;
#endif
#else
    static constexpr bool instrumented = false;
#endif
    // A sanitized build runs several times slower, and its tests on busy machines.
    static constexpr std::chrono::seconds bound{instrumented ? 20 : 5};

    static void arm(std::chrono::milliseconds within = bound);
};

}  // namespace murmo
