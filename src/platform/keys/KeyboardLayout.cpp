#include "platform/keys/KeyboardLayout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace murmo {

namespace {

class UnreadableLayout final : public KeyboardLayout {
public:
    std::optional<QString> characterForKeyCode(std::uint16_t) const override { return std::nullopt; }
};

// Latin-1 keysyms are their code points; Unicode keysyms carry theirs below 0x01000000. The
// legacy tables of other scripts (Cyrillic, Greek…) count as no character: another group of the
// layout names those keys.
std::optional<char32_t> keysymCharacter(KeySym keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return static_cast<char32_t>(keysym);
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
        return static_cast<char32_t>(keysym - 0x01000000);
    return std::nullopt;
}

QString lowerCase(char32_t character)
{
    return QString::fromUcs4(&character, 1).toLower();
}

bool isLatinOrNotALetter(const QString& text)
{
    const QChar c = text.at(0);
    return !c.isLetter() || c.script() == QChar::Script_Latin;
}

class X11KeyboardLayout final : public KeyboardLayout {
public:
    explicit X11KeyboardLayout(Display* display) : display_(display) {}
    ~X11KeyboardLayout() override { XCloseDisplay(display_); }

    std::optional<QString> characterForKeyCode(std::uint16_t code) const override
    {
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success)
            return std::nullopt;
        // Asked for anew each time: the map cached in the connection misses a layout switched
        // with setxkbmap or the desktop's layout menu.
        XkbDescPtr map = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!map)
            return std::nullopt;
        const auto keycode = static_cast<KeyCode>(code + 8);
        std::optional<QString> found;
        if (code + 8 >= map->min_key_code && code + 8 <= map->max_key_code) {
            const int groups = XkbKeyNumGroups(map, keycode);
            const auto characterIn = [&](int group) -> std::optional<QString> {
                if (group >= groups)
                    return std::nullopt;
                const auto character = keysymCharacter(XkbKeySymEntry(map, keycode, 0, group));
                return character ? std::optional<QString>(lowerCase(*character)) : std::nullopt;
            };
            const int active = state.group < groups ? state.group : 0;
            found = characterIn(active);
            if (!found || !isLatinOrNotALetter(*found)) {
                for (int group = 0; group < groups; ++group) {
                    const auto other = characterIn(group);
                    if (group != active && other && isLatinOrNotALetter(*other)) {
                        found = other;
                        break;
                    }
                }
            }
        }
        XkbFreeKeyboard(map, 0, True);
        return found.value_or(QString());
    }

private:
    Display* display_;
};

}  // namespace

std::unique_ptr<KeyboardLayout> makeX11KeyboardLayout(const QByteArray& displayName)
{
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return std::make_unique<UnreadableLayout>();
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return std::make_unique<UnreadableLayout>();
    }
    return std::make_unique<X11KeyboardLayout>(display);
}

std::unique_ptr<KeyboardLayout> createKeyboardLayout()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<UnreadableLayout>();
    return makeX11KeyboardLayout({});
}

}  // namespace murmo
