#pragma once

#include "core/PermissionState.h"

#include <QStringList>

namespace murmo {

class SettingsStore;

// The settings every launch makes sure of before any manager reads them (settings_keys::launchKeys,
// in that order). Each is stored only when absent (a string key when no string is stored, a
// switch when nothing is stored), so a first launch writes a complete profile and later launches
// keep the user's values. A stored choice of the legacy recognizer, which users can no longer pick,
// becomes the speech analyzer. The sound-cue keys are registered by the sound-cue manager and never
// stored here. Registered defaults do not count as stored. Returns the keys written, in order.
QStringList writeLaunchSettings(SettingsStore& settings);

// What the permission checks say at start-up about a setup that was finished before.
struct StartupPermissions {
    PermissionState microphone = PermissionState::notDetermined;
    PermissionState speechRecognition = PermissionState::notDetermined;
    PermissionState accessibility = PermissionState::notDetermined;
    // False where insertion into other applications never works (a Wayland session), so the
    // setup lets the user on without accessibility.
    bool accessibilityNeeded = true;
};

// Whether a finished setup still stands, or a permission was lost and the setup opens again. A
// sound server that has not answered yet (it starts after Murmo at login) refused nothing: the
// microphone is lost only when the server answered and listed no microphone.
bool finishedSetupStands(const StartupPermissions& permissions);

}  // namespace murmo
