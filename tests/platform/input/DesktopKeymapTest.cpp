// Which characters a desktop's keyboard layout can type: read from the keymap text a Wayland
// compositor hands its clients, here compiled from the system's XKB layouts.
#include "platform/input/DesktopKeymap.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

namespace murmo {
namespace {

// The keymap text of an XKB layout, as a compositor sends it.
std::string keymapText(const char* layout)
{
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      &xkb_context_unref);
    const xkb_rule_names names{nullptr, nullptr, layout, nullptr, nullptr};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap)
        return {};
    std::unique_ptr<char, decltype(&free)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &free);
    return text ? std::string(text.get()) : std::string();
}

TEST(DesktopKeymapTest, TheKeysymsOfALayoutAreTheKeysItHasAtAnyLevel)
{
    struct Case {
        const char* layout;
        char32_t character;
        bool typable;
    };
    const Case cases[] = {
        {"us", U'a', true},   {"us", U'A', true},   {"us", U'~', true},   {"us", U'é', false},
        {"us", U'ü', false},  {"us", U'ï', false},  {"fr", U'é', true},   {"de", U'ü', true},
        {"de", U'ß', true},   {"de", U'é', false},  // a dead key makes it, but no key types it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(std::uint32_t(c.character)));
        const std::string text = keymapText(c.layout);
        ASSERT_FALSE(text.empty()) << "xkb-data lacks the layout";
        const auto keysyms = keymapKeysyms(text.c_str());
        ASSERT_TRUE(keysyms);
        EXPECT_EQ(keysyms->contains(xkb_utf32_to_keysym(std::uint32_t(c.character))), c.typable);
    }
    EXPECT_FALSE(keymapKeysyms("not a keymap"));
}

}  // namespace
}  // namespace murmo
