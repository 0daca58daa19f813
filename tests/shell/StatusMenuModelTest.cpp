#include "shell/StatusMenuModel.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

using Kind = MicrophoneMenuEntry::Kind;

MicrophoneMenuInput input(std::vector<AudioInputDevice> devices, MicrophoneSelectionMode mode,
                          std::optional<QString> selected, std::optional<QString> systemDefault)
{
    MicrophoneMenuInput in;
    in.devices = devices;
    in.mode = mode;
    in.selectedMicrophoneUID = std::move(selected);
    in.systemDefaultInputUID = std::move(systemDefault);
    in.inputDeviceName = [devices](const std::optional<QString>& uid) -> std::optional<QString> {
        for (const auto& d : devices) {
            if (uid && d.uid == *uid)
                return d.name;
        }
        return std::nullopt;
    };
    return in;
}

TEST(StatusMenuModel, MicrophoneSubmenu)
{
    const AudioInputDevice usb{"usb", "USB Mic"};
    const AudioInputDevice built{"builtin", "Built-in Microphone"};
    struct Case {
        const char* name;
        MicrophoneMenuInput in;
        std::vector<MicrophoneMenuEntry> expected;
    };
    const Case cases[] = {
        {"no microphones: plain disabled Auto and the empty item, no separator",
         input({}, MicrophoneSelectionMode::automatic, std::nullopt, std::nullopt),
         {{Kind::automatic, "Auto", {}, true, false}, {Kind::empty, "No microphones available", {}, false, false}}},
        {"auto names the system default and is marked",
         input({usb, built}, MicrophoneSelectionMode::automatic, std::nullopt, QString("builtin")),
         {{Kind::automatic, "Auto (System Default: Built-in Microphone)", {}, true, true},
          {Kind::separator, {}, {}, false, false},
          {Kind::device, "USB Mic", "usb", false, true},
          {Kind::device, "Built-in Microphone", "builtin", false, true}}},
        {"manual marks the chosen device only",
         input({usb, built}, MicrophoneSelectionMode::manual, QString("usb"), QString("builtin")),
         {{Kind::automatic, "Auto (System Default: Built-in Microphone)", {}, false, true},
          {Kind::separator, {}, {}, false, false},
          {Kind::device, "USB Mic", "usb", true, true},
          {Kind::device, "Built-in Microphone", "builtin", false, true}}},
        {"manual with a device that is gone marks nothing; an unknown default gives plain Auto",
         input({usb}, MicrophoneSelectionMode::manual, QString("gone"), QString("elsewhere")),
         {{Kind::automatic, "Auto", {}, false, true},
          {Kind::separator, {}, {}, false, false},
          {Kind::device, "USB Mic", "usb", false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(microphoneMenuEntries(c.in), c.expected);
    }
}

TEST(StatusMenuModel, MostRecentNoteWithTextAndThePasteItem)
{
    auto note = [](const char* title, const char* body) {
        NoteData n;
        n.id = QUuid::createUuid();
        n.title = title;
        n.body = body;
        return n;
    };
    EXPECT_FALSE(mostRecentNonEmptyNote({}).has_value());
    const auto blank = note("Blank", " \n\t\u2003");
    const auto older = note("Groceries", "milk and eggs");
    const auto found = mostRecentNonEmptyNote({blank, older, note("Oldest", "x")});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->title, "Groceries");

    const PasteItemState none = pasteItemState(std::nullopt);
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.toolTip, "No saved notes yet");
    const PasteItemState some = pasteItemState(older);
    EXPECT_TRUE(some.enabled);
    EXPECT_EQ(some.toolTip, "Paste \"Groceries\"");
}

}  // namespace
}  // namespace murmo
