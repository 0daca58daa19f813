#pragma once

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

}  // namespace murmo
