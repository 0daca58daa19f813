#pragma once

#include <QStringList>

namespace murmo {

class SettingsStore;

// The settings every launch makes sure of before any manager reads them. Each is written only
// when absent (a string when no string is stored, a switch when nothing is stored), in a fixed
// order, so a first launch stores a complete profile and later launches keep the user's values.
// A stored choice of the legacy recognizer, which users can no longer pick, becomes the speech
// analyzer. Values registered as defaults (the sound cues) read as present and are never stored.
// Returns the keys written, in the order written.
QStringList writeLaunchSettings(SettingsStore& settings);

}  // namespace murmo
