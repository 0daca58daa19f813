#pragma once

namespace murmo {

// What the system says of its clock: synchronized with a time server or not; unknown where
// nothing says (no time service, no answer in time).
enum class ClockSync { unknown, unsynchronized, synchronized };

}  // namespace murmo
