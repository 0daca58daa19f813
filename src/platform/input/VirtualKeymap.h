#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace murmo {

// The keymap of Murmo's virtual keyboard. Applications read the character from the keymap, but
// some also read the key itself: Chromium and Electron find each key's physical code in a table
// of their own and drop a key they do not know. So every key is one a real keyboard has: the
// characters of a US layout are on their own keys and levels (Shift for "A" and "!"), and the
// other characters are on the two levels of keys that every such table knows and that do
// nothing by themselves (keypad, international, F13-F24, launch and media keys). Latin-1 and the
// common typographic marks have keys from the start, so a dictation almost never changes the
// keymap; a character outside them takes one of the spare places, which changes the keymap (the
// keyboard uploads it again before typing). Keys are Linux input codes (keymap keycodes minus 8).
class VirtualKeymap {
public:
    static constexpr std::uint32_t firstKeycode = 9;
    static constexpr std::uint32_t lastKeycode = 255;

    VirtualKeymap();

    // A key press: the key, with Shift held or not.
    struct Key {
        std::uint32_t code = 0;  // 0: no key
        bool shifted = false;
        bool operator==(const Key&) const = default;
        bool operator<(const Key& other) const
        {
            return code != other.code ? code < other.code : shifted < other.shifted;
        }
    };

    struct Chunk {
        std::vector<Key> keys;        // one key per character, in order
        std::size_t consumed = 0;     // characters of the text covered by `keys`
        bool keymapChanged = false;   // spare places were given new characters for this chunk
    };
    // The keys for `text` from `from` on, as far as the spare places reach: a chunk stops before a
    // character that needs a spare place while every spare place holds a character of the chunk.
    Chunk plan(const std::u32string& text, std::size_t from);

    // The keymap in XKB's text format, as the compositor reads it.
    std::string text() const;

    std::uint32_t controlKey() const;
    std::uint32_t shiftKey() const;
    std::uint32_t insertKey() const;
    Key keyFor(char32_t c) const;  // code 0 when the character has no key now
    std::size_t spareKeys() const { return spares_.size(); }

    // Modifier masks of the keymap's real modifiers.
    static constexpr std::uint32_t shiftMask = 1u << 0;
    static constexpr std::uint32_t controlMask = 1u << 2;

private:
    struct Spare {
        Key key;
        char32_t character = 0;  // 0 while free
        std::uint64_t lastUse = 0;
    };

    Key assign(char32_t c);

    std::map<char32_t, Key> fixed_;
    std::vector<Spare> spares_;
    std::uint64_t uses_ = 0;
    std::uint64_t chunkStart_ = 0;
};

}  // namespace murmo
