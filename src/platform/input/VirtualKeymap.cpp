#include "platform/input/VirtualKeymap.h"

#include <cstdio>

namespace murmo {

namespace {

constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kInsert = 0xff63;

// The keysym that stands for a character: Latin-1 has its own codes, everything else is the
// Unicode keysym range.
std::uint32_t keysymFor(char32_t c)
{
    if (c == U'\n')
        return kReturn;
    if (c == U'\t')
        return kTab;
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return static_cast<std::uint32_t>(c);
    return 0x01000000u + static_cast<std::uint32_t>(c);
}

// Typographic marks a dictation or a cleaned note commonly holds.
constexpr char32_t kCommonMarks[] = {
    0x2013, 0x2014, 0x2018, 0x2019, 0x201a, 0x201c, 0x201d, 0x201e, 0x2022, 0x2026,
    0x2039, 0x203a, 0x20ac, 0x2122, 0x2212, 0x00a0,
};

}  // namespace

VirtualKeymap::VirtualKeymap()
{
    std::uint32_t next = firstKeycode;
    special_[Special::control] = next++ - 8;
    special_[Special::shift] = next++ - 8;
    special_[Special::insert] = next++ - 8;
    auto add = [&](char32_t c) {
        if (!fixed_.contains(c))
            fixed_[c] = next++ - 8;
    };
    add(U'\n');
    add(U'\t');
    for (char32_t c = 0x20; c <= 0x7e; ++c)
        add(c);
    for (char32_t c = 0xa0; c <= 0xff; ++c)
        add(c);
    for (char32_t c : kCommonMarks)
        add(c);
    for (std::uint32_t keycode = next; keycode <= lastKeycode; ++keycode)
        spares_.push_back({keycode - 8, 0, 0});
}

std::uint32_t VirtualKeymap::keyFor(char32_t c) const
{
    if (auto it = fixed_.find(c); it != fixed_.end())
        return it->second;
    for (const Spare& spare : spares_)
        if (spare.character == c)
            return spare.keycode;
    return 0;
}

std::uint32_t VirtualKeymap::assign(char32_t c)
{
    Spare* chosen = nullptr;
    for (Spare& spare : spares_) {
        if (spare.character == c) {
            spare.lastUse = ++uses_;
            return spare.keycode;
        }
        // The least recently used spare that this chunk does not need.
        if (spare.lastUse <= chunkStart_ && (!chosen || spare.lastUse < chosen->lastUse))
            chosen = &spare;
    }
    if (!chosen)
        return 0;
    chosen->character = c;
    chosen->lastUse = ++uses_;
    return chosen->keycode;
}

VirtualKeymap::Chunk VirtualKeymap::plan(const std::u32string& text, std::size_t from)
{
    Chunk chunk;
    chunkStart_ = uses_;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (auto it = fixed_.find(c); it != fixed_.end()) {
            chunk.keys.push_back(it->second);
            ++chunk.consumed;
            continue;
        }
        const bool known = keyFor(c) != 0;
        const std::uint32_t key = assign(c);
        if (!key)
            break;
        chunk.keymapChanged = chunk.keymapChanged || !known;
        chunk.keys.push_back(key);
        ++chunk.consumed;
    }
    return chunk;
}

std::string VirtualKeymap::text() const
{
    std::string keycodes, symbols;
    char line[96];
    auto key = [&](std::uint32_t evdev, std::uint32_t keysym) {
        const std::uint32_t keycode = evdev + 8;
        std::snprintf(line, sizeof line, "    <I%u> = %u;\n", keycode, keycode);
        keycodes += line;
        std::snprintf(line, sizeof line, "    key <I%u> { [ 0x%x ] };\n", keycode, keysym);
        symbols += line;
    };
    key(controlKey(), kControlL);
    key(shiftKey(), kShiftL);
    key(insertKey(), kInsert);
    for (const auto& [c, evdev] : fixed_)
        key(evdev, keysymFor(c));
    for (const Spare& spare : spares_)
        if (spare.character)
            key(spare.keycode, keysymFor(spare.character));
    std::snprintf(line, sizeof line, "    modifier_map Control { <I%u> };\n    modifier_map Shift { <I%u> };\n",
                  controlKey() + 8, shiftKey() + 8);
    symbols += line;
    return "xkb_keymap {\n"
           "  xkb_keycodes \"murmo\" {\n    minimum = 8;\n    maximum = 255;\n" + keycodes + "  };\n"
           "  xkb_types \"murmo\" { include \"complete\" };\n"
           "  xkb_compatibility \"murmo\" { include \"complete\" };\n"
           "  xkb_symbols \"murmo\" {\n" + symbols + "  };\n"
           "};\n";
}

}  // namespace murmo
