#pragma once

#include <chrono>

namespace murmo {

// The last resort of a quit. Once what must be saved is saved, the process ends within the
// bound even when a library's shut-down never returns (a lock whose holder is gone, a thread
// that cannot be joined): a line says so and the process leaves with status 1. A normal end
// comes long before and leaves the deadline unused. Arming again keeps the earlier deadline.
class ShutdownDeadline {
public:
    static constexpr std::chrono::seconds bound{5};

    static void arm(std::chrono::milliseconds within = bound);
};

}  // namespace murmo
