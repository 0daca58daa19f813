#include "shell/StatusMenuModel.h"

#include "shell/ShellTexts.h"

namespace murmo {

std::vector<MicrophoneMenuEntry> microphoneMenuEntries(const MicrophoneMenuInput& input)
{
    using Kind = MicrophoneMenuEntry::Kind;
    std::vector<MicrophoneMenuEntry> entries;

    std::optional<QString> defaultName;
    if (input.systemDefaultInputUID && input.inputDeviceName)
        defaultName = input.inputDeviceName(input.systemDefaultInputUID);
    MicrophoneMenuEntry automatic;
    automatic.kind = Kind::automatic;
    automatic.title = defaultName ? shelltexts::automaticMicrophone(*defaultName) : shelltexts::automaticMicrophone();
    automatic.checked = input.mode == MicrophoneSelectionMode::automatic;
    automatic.enabled = input.systemDefaultInputUID.has_value();
    entries.push_back(automatic);

    if (input.devices.empty()) {
        entries.push_back({Kind::empty, shelltexts::noMicrophones(), {}, false, false});
        return entries;
    }
    entries.push_back({Kind::separator, {}, {}, false, false});
    for (const AudioInputDevice& device : input.devices) {
        const bool chosen = input.mode == MicrophoneSelectionMode::manual && input.selectedMicrophoneUID == device.uid;
        entries.push_back({Kind::device, device.name, device.uid, chosen, true});
    }
    return entries;
}

std::optional<NoteData> mostRecentNonEmptyNote(const std::vector<NoteData>& notes)
{
    for (const NoteData& note : notes) {
        if (!note.body.trimmed().isEmpty())
            return note;
    }
    return std::nullopt;
}

PasteItemState pasteItemState(const std::optional<NoteData>& note)
{
    if (!note)
        return {false, shelltexts::noSavedNotes()};
    return {true, shelltexts::pasteNote(note->title)};
}

}  // namespace murmo
