#pragma once

#include "capture/CaptureTypes.h"
#include "data/notes/NoteData.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace murmo {

// One row of the microphone submenu.
struct MicrophoneMenuEntry {
    enum class Kind { automatic, separator, device, empty };
    Kind kind = Kind::device;
    QString title;
    QString uid;  // devices only
    bool checked = false;
    bool enabled = true;

    bool operator==(const MicrophoneMenuEntry&) const = default;
};

// What the microphone submenu shows for the audio manager's published state: "Auto" (naming the
// system default when it is known), then the devices in list order, or a disabled "No
// microphones available".
struct MicrophoneMenuInput {
    std::vector<AudioInputDevice> devices;
    MicrophoneSelectionMode mode = MicrophoneSelectionMode::automatic;
    std::optional<QString> selectedMicrophoneUID;
    std::optional<QString> systemDefaultInputUID;
    // The audio manager's inputDeviceName.
    std::function<std::optional<QString>(const std::optional<QString>&)> inputDeviceName;
};
std::vector<MicrophoneMenuEntry> microphoneMenuEntries(const MicrophoneMenuInput& input);

// The first note, in the store's order (most recently updated first), whose body holds visible
// text. The title plays no part.
std::optional<NoteData> mostRecentNonEmptyNote(const std::vector<NoteData>& notes);

// The paste item: enabled with a note to paste; its tooltip names the note.
struct PasteItemState {
    bool enabled = false;
    QString toolTip;
};
PasteItemState pasteItemState(const std::optional<NoteData>& note);

}  // namespace murmo
