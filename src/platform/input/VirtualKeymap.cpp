#include "platform/input/VirtualKeymap.h"

#include <linux/input-event-codes.h>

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

// A US keyboard's character keys: the character without and with Shift (0: none).
struct UsKey {
    std::uint32_t code;
    char32_t plain;
    char32_t shifted;
};
constexpr UsKey kUsKeys[] = {
    {KEY_GRAVE, U'`', U'~'},   {KEY_1, U'1', U'!'},         {KEY_2, U'2', U'@'},          {KEY_3, U'3', U'#'},
    {KEY_4, U'4', U'$'},       {KEY_5, U'5', U'%'},         {KEY_6, U'6', U'^'},          {KEY_7, U'7', U'&'},
    {KEY_8, U'8', U'*'},       {KEY_9, U'9', U'('},         {KEY_0, U'0', U')'},          {KEY_MINUS, U'-', U'_'},
    {KEY_EQUAL, U'=', U'+'},   {KEY_Q, U'q', U'Q'},         {KEY_W, U'w', U'W'},          {KEY_E, U'e', U'E'},
    {KEY_R, U'r', U'R'},       {KEY_T, U't', U'T'},         {KEY_Y, U'y', U'Y'},          {KEY_U, U'u', U'U'},
    {KEY_I, U'i', U'I'},       {KEY_O, U'o', U'O'},         {KEY_P, U'p', U'P'},          {KEY_LEFTBRACE, U'[', U'{'},
    {KEY_RIGHTBRACE, U']', U'}'}, {KEY_BACKSLASH, U'\\', U'|'}, {KEY_A, U'a', U'A'},       {KEY_S, U's', U'S'},
    {KEY_D, U'd', U'D'},       {KEY_F, U'f', U'F'},         {KEY_G, U'g', U'G'},          {KEY_H, U'h', U'H'},
    {KEY_J, U'j', U'J'},       {KEY_K, U'k', U'K'},         {KEY_L, U'l', U'L'},          {KEY_SEMICOLON, U';', U':'},
    {KEY_APOSTROPHE, U'\'', U'"'}, {KEY_Z, U'z', U'Z'},     {KEY_X, U'x', U'X'},          {KEY_C, U'c', U'C'},
    {KEY_V, U'v', U'V'},       {KEY_B, U'b', U'B'},         {KEY_N, U'n', U'N'},          {KEY_M, U'm', U'M'},
    {KEY_COMMA, U',', U'<'},   {KEY_DOT, U'.', U'>'},       {KEY_SLASH, U'/', U'?'},      {KEY_SPACE, U' ', 0},
    {KEY_ENTER, U'\n', 0},     {KEY_TAB, U'\t', 0},
};

// Keys for the other characters, in the order they are taken: keys every application's table of
// physical keys knows and that, typing a character of ours, do nothing of their own. First the
// keypad, the international keys and F13-F24, then keys whose usual symbols launch or control
// something (the keymap gives them a character instead). Never modifiers, locks, editing or
// navigation keys, F1-F12, or the browser keys that an application acts on by their code.
constexpr std::uint32_t kOtherKeys[] = {
    KEY_KPASTERISK, KEY_KP7, KEY_KP8, KEY_KP9, KEY_KPMINUS, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KPPLUS, KEY_KP1, KEY_KP2,
    KEY_KP3, KEY_KP0, KEY_KPDOT, KEY_KPSLASH, KEY_KPEQUAL, KEY_KPPLUSMINUS, KEY_KPCOMMA, KEY_KPLEFTPAREN,
    KEY_KPRIGHTPAREN, KEY_102ND, KEY_RO, KEY_YEN, KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19,
    KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24, KEY_ZENKAKUHANKAKU, KEY_KATAKANA, KEY_HIRAGANA, KEY_HENKAN,
    KEY_KATAKANAHIRAGANA, KEY_MUHENKAN, KEY_HANGEUL, KEY_HANJA, KEY_MUTE, KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_CALC,
    KEY_FILE, KEY_MAIL, KEY_EJECTCD, KEY_NEXTSONG, KEY_PLAYPAUSE, KEY_PREVIOUSSONG,
    KEY_STOPCD, KEY_RECORD, KEY_REWIND, KEY_PHONE, KEY_CONFIG, KEY_PAUSECD, KEY_PLAY, KEY_FASTFORWARD,
    KEY_BASSBOOST, KEY_BRIGHTNESSDOWN, KEY_BRIGHTNESSUP, KEY_SWITCHVIDEOMODE, KEY_KBDILLUMTOGGLE, KEY_KBDILLUMDOWN,
    KEY_KBDILLUMUP, KEY_SCALE, KEY_AGAIN, KEY_FRONT, KEY_OPEN, KEY_WWW, KEY_SCREENLOCK, KEY_EXIT, KEY_NEW,
    KEY_ALL_APPLICATIONS, KEY_SEND, KEY_REPLY, KEY_FORWARDMAIL, KEY_DOCUMENTS, KEY_BRIGHTNESS_AUTO,
    KEY_SLEEP, KEY_WAKEUP,
};

// Typographic marks a dictation or a cleaned note commonly holds.
constexpr char32_t kCommonMarks[] = {
    0x2013, 0x2014, 0x2018, 0x2019, 0x201a, 0x201c, 0x201d, 0x201e, 0x2022, 0x2026,
    0x2039, 0x203a, 0x20ac, 0x2122, 0x2212,
};

}  // namespace

VirtualKeymap::VirtualKeymap()
{
    for (const UsKey& key : kUsKeys) {
        fixed_[key.plain] = {key.code, false};
        if (key.shifted)
            fixed_[key.shifted] = {key.code, true};
    }
    std::vector<Key> places;
    for (const std::uint32_t code : kOtherKeys) {
        places.push_back({code, false});
        places.push_back({code, true});
    }
    std::size_t next = 0;
    auto add = [&](char32_t c) {
        if (!fixed_.contains(c))
            fixed_[c] = places.at(next++);
    };
    for (char32_t c = 0xa0; c <= 0xff; ++c)
        add(c);
    for (char32_t c : kCommonMarks)
        add(c);
    for (; next < places.size(); ++next)
        spares_.push_back({places[next], 0, 0});
}

std::uint32_t VirtualKeymap::controlKey() const { return KEY_LEFTCTRL; }
std::uint32_t VirtualKeymap::shiftKey() const { return KEY_LEFTSHIFT; }
std::uint32_t VirtualKeymap::insertKey() const { return KEY_INSERT; }

VirtualKeymap::Key VirtualKeymap::keyFor(char32_t c) const
{
    if (auto it = fixed_.find(c); it != fixed_.end())
        return it->second;
    for (const Spare& spare : spares_)
        if (spare.character == c)
            return spare.key;
    return {};
}

VirtualKeymap::Key VirtualKeymap::assign(char32_t c)
{
    Spare* chosen = nullptr;
    for (Spare& spare : spares_) {
        if (spare.character == c) {
            spare.lastUse = ++uses_;
            return spare.key;
        }
        // The least recently used spare that this chunk does not need.
        if (spare.lastUse <= chunkStart_ && (!chosen || spare.lastUse < chosen->lastUse))
            chosen = &spare;
    }
    if (!chosen)
        return {};
    chosen->character = c;
    chosen->lastUse = ++uses_;
    return chosen->key;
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
        const bool known = keyFor(c).code != 0;
        const Key key = assign(c);
        if (!key.code)
            break;
        chunk.keymapChanged = chunk.keymapChanged || !known;
        chunk.keys.push_back(key);
        ++chunk.consumed;
    }
    return chunk;
}

std::string VirtualKeymap::text() const
{
    // Each key's symbols without and with Shift (0: none).
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> keys;
    auto place = [&](Key key, std::uint32_t keysym) {
        auto& levels = keys[key.code];
        (key.shifted ? levels.second : levels.first) = keysym;
    };
    place({controlKey(), false}, kControlL);
    place({shiftKey(), false}, kShiftL);
    place({insertKey(), false}, kInsert);
    for (const auto& [c, key] : fixed_)
        place(key, keysymFor(c));
    for (const Spare& spare : spares_)
        if (spare.character)
            place(spare.key, keysymFor(spare.character));

    std::string keycodes, symbols;
    char line[128];
    for (const auto& [evdev, levels] : keys) {
        const std::uint32_t keycode = evdev + 8;
        std::snprintf(line, sizeof line, "    <I%u> = %u;\n", keycode, keycode);
        keycodes += line;
        if (!levels.second)
            std::snprintf(line, sizeof line, "    key <I%u> { [ 0x%x ] };\n", keycode, levels.first);
        else
            std::snprintf(line, sizeof line, "    key <I%u> { type = \"TWO_LEVEL\", [ 0x%x, 0x%x ] };\n", keycode,
                          levels.first ? levels.first : 0u, levels.second);
        symbols += line;
    }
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
