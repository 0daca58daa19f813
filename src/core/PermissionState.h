#pragma once

namespace murmo {

// What the user has allowed for one privacy-guarded facility (microphone, speech recognition,
// accessibility, screen capture).
enum class PermissionState { notDetermined, granted, denied, restricted };

}  // namespace murmo
