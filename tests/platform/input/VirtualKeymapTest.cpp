#include "platform/input/VirtualKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace murmo {
namespace {

// The keymap as a compositor reads it: compiled by xkbcommon, each key's keysym.
class CompiledKeymap {
public:
    explicit CompiledKeymap(const std::string& text)
    {
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        keymap_ = xkb_keymap_new_from_string(context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        state_ = keymap_ ? xkb_state_new(keymap_) : nullptr;
    }
    ~CompiledKeymap()
    {
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }
    bool valid() const { return keymap_ != nullptr; }
    // What an application reads for a key press without modifiers.
    char32_t character(std::uint32_t evdevKey) const { return xkb_state_key_get_utf32(state_, evdevKey + 8); }
    xkb_keysym_t keysym(std::uint32_t evdevKey) const { return xkb_state_key_get_one_sym(state_, evdevKey + 8); }

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

std::u32string typedBy(const VirtualKeymap& keymap, const std::vector<std::uint32_t>& keys)
{
    CompiledKeymap compiled(keymap.text());
    std::u32string out;
    for (auto key : keys)
        out.push_back(compiled.character(key));
    return out;
}

TEST(VirtualKeymapTest, EveryCharacterOfADictationIsOneKeyThatTypesItWithoutTheKeymapChanging)
{
    VirtualKeymap keymap;
    ASSERT_TRUE(CompiledKeymap(keymap.text()).valid());
    const std::u32string text = U"Hello from Wayland: Grüße, déjà vu — “naïve” café… 42 € ½\tend";
    const auto chunk = keymap.plan(text, 0);
    EXPECT_EQ(chunk.consumed, text.size());
    EXPECT_FALSE(chunk.keymapChanged);
    EXPECT_EQ(typedBy(keymap, chunk.keys), text);
}

TEST(VirtualKeymapTest, ModifierAndPasteKeysAreWhatTheirNamesSay)
{
    VirtualKeymap keymap;
    CompiledKeymap compiled(keymap.text());
    EXPECT_EQ(compiled.keysym(keymap.controlKey()), XKB_KEY_Control_L);
    EXPECT_EQ(compiled.keysym(keymap.shiftKey()), XKB_KEY_Shift_L);
    EXPECT_EQ(compiled.keysym(keymap.insertKey()), XKB_KEY_Insert);
    EXPECT_EQ(compiled.keysym(keymap.keyFor(U'\n')), XKB_KEY_Return);
    EXPECT_EQ(compiled.keysym(keymap.keyFor(U'v')), XKB_KEY_v);
}

TEST(VirtualKeymapTest, CharactersOutsideTheKeymapTakeSpareKeysAndChangeItOnce)
{
    VirtualKeymap keymap;
    const std::u32string text = U"Łódź ✓ Łódź";
    const auto first = keymap.plan(text, 0);
    EXPECT_TRUE(first.keymapChanged);
    EXPECT_EQ(first.consumed, text.size());
    EXPECT_EQ(typedBy(keymap, first.keys), text);
    // The same characters again: they keep their keys.
    const auto again = keymap.plan(text, 0);
    EXPECT_FALSE(again.keymapChanged);
    EXPECT_EQ(again.keys, first.keys);
}

TEST(VirtualKeymapTest, MoreNewCharactersThanSpareKeysAreTypedInChunksThatEachFit)
{
    VirtualKeymap keymap;
    std::u32string text;
    for (char32_t c = 0x0410; c < 0x0410 + 32; ++c)  // Cyrillic capitals
        text.push_back(c);
    for (char32_t c = 0x03b1; c < 0x03b1 + 24; ++c)  // Greek small letters
        text.push_back(c);
    ASSERT_GT(text.size(), keymap.spareKeys());
    std::u32string typed;
    std::size_t pos = 0;
    int chunks = 0;
    while (pos < text.size()) {
        const auto chunk = keymap.plan(text, pos);
        ASSERT_GT(chunk.consumed, 0u);
        EXPECT_LE(std::set<std::uint32_t>(chunk.keys.begin(), chunk.keys.end()).size(), chunk.keys.size());
        typed += typedBy(keymap, chunk.keys);  // each chunk is typed with the keymap of its time
        pos += chunk.consumed;
        ++chunks;
    }
    EXPECT_EQ(typed, text);
    EXPECT_EQ(chunks, 2);
}

}  // namespace
}  // namespace murmo
