#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace murmo {

// The keymap of Murmo's virtual keyboard: one key per character, each at a single level, so a
// character is typed with one press whatever modifiers the user holds, and the application reads
// the character itself from the keymap. Printable ASCII, Latin-1 and the common typographic
// marks have keys from the start, so a dictation almost never changes the keymap; a character
// outside them takes one of the spare keys, which changes the keymap (the keyboard uploads it
// again before typing). Keys are Linux input codes (the keymap's keycodes minus 8).
class VirtualKeymap {
public:
    static constexpr std::uint32_t firstKeycode = 9;
    static constexpr std::uint32_t lastKeycode = 255;

    VirtualKeymap();

    struct Chunk {
        std::vector<std::uint32_t> keys;  // one key per character, in order
        std::size_t consumed = 0;         // characters of the text covered by `keys`
        bool keymapChanged = false;       // spare keys were given new characters for this chunk
    };
    // The keys for `text` from `from` on, as far as the spare keys reach: a chunk stops before a
    // character that needs a spare key while every spare key holds a character of the chunk.
    Chunk plan(const std::u32string& text, std::size_t from);

    // The keymap in XKB's text format, as the compositor reads it.
    std::string text() const;

    std::uint32_t controlKey() const { return special_.at(Special::control); }
    std::uint32_t shiftKey() const { return special_.at(Special::shift); }
    std::uint32_t insertKey() const { return special_.at(Special::insert); }
    std::uint32_t keyFor(char32_t c) const;  // 0 when the character has no key now
    std::size_t spareKeys() const { return spares_.size(); }

    // Modifier masks of the keymap's real modifiers.
    static constexpr std::uint32_t shiftMask = 1u << 0;
    static constexpr std::uint32_t controlMask = 1u << 2;

private:
    enum class Special { control, shift, insert };
    struct Spare {
        std::uint32_t keycode = 0;
        char32_t character = 0;  // 0 while free
        std::uint64_t lastUse = 0;
    };

    std::uint32_t assign(char32_t c);

    std::map<char32_t, std::uint32_t> fixed_;  // character -> keycode
    std::map<Special, std::uint32_t> special_;
    std::vector<Spare> spares_;
    std::uint64_t uses_ = 0;
    std::uint64_t chunkStart_ = 0;
};

}  // namespace murmo
