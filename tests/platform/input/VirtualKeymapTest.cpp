#include "platform/input/VirtualKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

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
    // What an application reads for a key press, with Shift held as the key says.
    char32_t character(VirtualKeymap::Key key) const
    {
        const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
        xkb_state_update_mask(state_, key.shifted ? (1u << shift) : 0, 0, 0, 0, 0, 0);
        const char32_t c = xkb_state_key_get_utf32(state_, key.code + 8);
        xkb_state_update_mask(state_, 0, 0, 0, 0, 0, 0);
        return c;
    }
    xkb_keysym_t keysym(std::uint32_t evdevKey) const { return xkb_state_key_get_one_sym(state_, evdevKey + 8); }

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

std::u32string typedBy(const VirtualKeymap& keymap, const std::vector<VirtualKeymap::Key>& keys)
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

// A client that reads the physical key the way Chromium and Electron do: each key's code looked
// up in a table of the codes of real keyboards (Chromium's), a key not in it dropped.
const std::set<std::uint32_t>& codesChromiumKnows()
{
    static const std::set<std::uint32_t> codes = [] {
        std::set<std::uint32_t> known;
        for (std::uint32_t code = 1; code <= 83; ++code)
            known.insert(code);
        for (std::uint32_t code : {85u, 86u, 87u, 88u, 89u, 90u, 91u, 92u, 93u, 94u, 96u, 97u, 98u, 99u, 100u})
            known.insert(code);
        for (std::uint32_t code = 102; code <= 111; ++code)
            known.insert(code);
        for (std::uint32_t code = 113; code <= 129; ++code)
            known.insert(code);
        for (std::uint32_t code : {131u, 132u, 133u, 134u, 135u, 136u, 137u, 138u, 140u, 142u, 143u, 144u, 150u, 152u,
                                   155u, 156u, 158u, 159u, 161u, 163u, 164u, 165u, 166u, 167u, 168u, 169u, 171u, 172u,
                                   173u, 174u, 179u, 180u, 181u, 182u})
            known.insert(code);
        for (std::uint32_t code = 183; code <= 194; ++code)  // F13-F24
            known.insert(code);
        for (std::uint32_t code : {201u, 204u, 206u, 207u, 208u, 209u, 210u, 217u, 224u, 225u, 227u, 228u, 229u, 230u,
                                   231u, 232u, 233u, 234u, 235u, 244u})
            known.insert(code);
        return known;
    }();
    return codes;
}

// Keys an application acts on by their code alone, whatever character the keymap gives them:
// Escape, Backspace, locks, F1-F12, editing, navigation, the browser and clipboard keys.
bool actsOnItsOwn(std::uint32_t code)
{
    static const std::set<std::uint32_t> keys = {KEY_ESC, KEY_BACKSPACE, KEY_CAPSLOCK, KEY_NUMLOCK, KEY_SCROLLLOCK,
                                                 KEY_KPENTER, KEY_SYSRQ, KEY_HOME, KEY_UP, KEY_PAGEUP, KEY_LEFT,
                                                 KEY_RIGHT, KEY_END, KEY_DOWN, KEY_PAGEDOWN, KEY_INSERT, KEY_DELETE,
                                                 KEY_POWER, KEY_PAUSE, KEY_LEFTMETA, KEY_RIGHTMETA, KEY_COMPOSE,
                                                 KEY_STOP, KEY_UNDO, KEY_COPY, KEY_PASTE, KEY_FIND, KEY_CUT, KEY_HELP,
                                                 KEY_BOOKMARKS, KEY_BACK, KEY_FORWARD, KEY_HOMEPAGE, KEY_REFRESH,
                                                 KEY_REDO, KEY_CLOSE, KEY_PRINT, KEY_SEARCH, KEY_SAVE, KEY_LEFTCTRL,
                                                 KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTALT, KEY_RIGHTALT};
    return keys.contains(code) || (code >= KEY_F1 && code <= KEY_F10) || code == KEY_F11 || code == KEY_F12;
}

TEST(VirtualKeymapTest, EachCharacterIsOnTheKeyOfAUsKeyboardOrOnAKeyEveryClientKnows)
{
    struct Case {
        char32_t character;
        VirtualKeymap::Key key;  // code 0: any key every client knows that does nothing of its own
    };
    VirtualKeymap keymap;
    for (const Case& c : {
             Case{U'n', {KEY_N, false}},          Case{U'y', {KEY_Y, false}},
             Case{U'N', {KEY_N, true}},           Case{U'Y', {KEY_Y, true}},
             Case{U' ', {KEY_SPACE, false}},      Case{U'\n', {KEY_ENTER, false}},
             Case{U'\t', {KEY_TAB, false}},       Case{U'1', {KEY_1, false}},
             Case{U'!', {KEY_1, true}},           Case{U'~', {KEY_GRAVE, true}},
             Case{U'"', {KEY_APOSTROPHE, true}},  Case{U'?', {KEY_SLASH, true}},
             Case{U'\\', {KEY_BACKSLASH, false}}, Case{U'|', {KEY_BACKSLASH, true}},
             Case{U'é', {}},                      Case{U'ß', {}},
             Case{U'\u00a0', {}},                Case{U'“', {}},
             Case{U'€', {}},                      Case{U'ÿ', {}},
         }) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.character));
        const VirtualKeymap::Key key = keymap.keyFor(c.character);
        if (c.key.code) {
            EXPECT_EQ(key, c.key);
        }
        EXPECT_TRUE(codesChromiumKnows().contains(key.code)) << key.code;
        EXPECT_FALSE(actsOnItsOwn(key.code)) << key.code;
    }
}

// Every character a dictation may hold, through a client that drops the keys its table lacks:
// all of them arrive, and the spare keys that new characters take are such keys too.
TEST(VirtualKeymapTest, AClientThatReadsPhysicalKeysLikeChromiumGetsEveryCharacter)
{
    VirtualKeymap keymap;
    std::u32string text;
    for (char32_t c = 0x20; c <= 0x7e; ++c)
        text.push_back(c);
    for (char32_t c = 0xa0; c <= 0xff; ++c)
        text.push_back(c);
    text += U"\t–—‘’‚“”„•…‹›€™−";
    const std::u32string spares = U"ŁłŚśŹźŻżĆćŃńĘęĄą✓→";
    for (const std::u32string& part : {text, spares}) {
        std::size_t pos = 0;
        while (pos < part.size()) {
            const auto chunk = keymap.plan(part, pos);
            ASSERT_GT(chunk.consumed, 0u);
            CompiledKeymap compiled(keymap.text());
            ASSERT_TRUE(compiled.valid());
            for (std::size_t i = 0; i < chunk.keys.size(); ++i) {
                const VirtualKeymap::Key key = chunk.keys[i];
                SCOPED_TRACE(static_cast<std::uint32_t>(part[pos + i]));
                EXPECT_TRUE(codesChromiumKnows().contains(key.code)) << key.code;
                EXPECT_FALSE(actsOnItsOwn(key.code)) << key.code;
                EXPECT_EQ(compiled.character(key), part[pos + i]);
            }
            pos += chunk.consumed;
        }
    }
}

TEST(VirtualKeymapTest, ModifierAndPasteKeysAreWhatTheirNamesSay)
{
    VirtualKeymap keymap;
    CompiledKeymap compiled(keymap.text());
    EXPECT_EQ(compiled.keysym(keymap.controlKey()), XKB_KEY_Control_L);
    EXPECT_EQ(compiled.keysym(keymap.shiftKey()), XKB_KEY_Shift_L);
    EXPECT_EQ(compiled.keysym(keymap.insertKey()), XKB_KEY_Insert);
    EXPECT_EQ(compiled.keysym(keymap.keyFor(U'\n').code), XKB_KEY_Return);
    EXPECT_EQ(compiled.keysym(keymap.keyFor(U'v').code), XKB_KEY_v);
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
    for (char32_t c = 0x0430; c < 0x0430 + 32; ++c)  // Cyrillic small letters
        text.push_back(c);
    ASSERT_GT(text.size(), keymap.spareKeys());
    std::u32string typed;
    std::size_t pos = 0;
    int chunks = 0;
    while (pos < text.size()) {
        const auto chunk = keymap.plan(text, pos);
        ASSERT_GT(chunk.consumed, 0u);
        EXPECT_LE(std::set<VirtualKeymap::Key>(chunk.keys.begin(), chunk.keys.end()).size(), chunk.keys.size());
        typed += typedBy(keymap, chunk.keys);  // each chunk is typed with the keymap of its time
        pos += chunk.consumed;
        ++chunks;
    }
    EXPECT_EQ(typed, text);
    EXPECT_EQ(chunks, 2);
}

}  // namespace
}  // namespace murmo
