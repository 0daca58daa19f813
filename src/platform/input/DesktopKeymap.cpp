#include "platform/input/DesktopKeymap.h"

#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace murmo {

std::optional<KeysymSet> keymapKeysyms(const char* keymapText)
{
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      &xkb_context_unref);
    if (!context)
        return std::nullopt;
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(context.get(), keymapText, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap)
        return std::nullopt;
    KeysymSet keysyms;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= last; ++key) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), key);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &syms);
                for (int i = 0; i < count; ++i)
                    keysyms.insert(syms[i]);
            }
        }
    }
    return keysyms;
}

namespace {

struct KeymapReader {
    std::string text;
    bool received = false;

    static void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size)
    {
        auto* self = static_cast<KeymapReader*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                // The text ends with a NUL inside `size`.
                self->text.assign(static_cast<const char*>(mapped), size);
                self->received = true;
                munmap(mapped, size);
            }
        }
        close(fd);
    }
    static void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t)
    {
    }
    static void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
};

const wl_keyboard_listener keyboardListener{&KeymapReader::onKeymap,    &KeymapReader::onEnter,
                                            &KeymapReader::onLeave,     &KeymapReader::onKey,
                                            &KeymapReader::onModifiers, &KeymapReader::onRepeatInfo};

}  // namespace

std::optional<KeysymSet> desktopKeysyms()
{
    if (!wayland::isWaylandSession())
        return std::nullopt;
    QString reason;
    const auto connection = wayland::Connection::open(&reason);
    // A seat without a keyboard (a GNOME session no keyboard is plugged into, which the
    // RemoteDesktop portal types into all the same) has no keymap to give: unknown.
    if (!connection || !connection->seat() || !(connection->seatCapabilities() & WL_SEAT_CAPABILITY_KEYBOARD))
        return std::nullopt;
    // The compositor sends the keymap as soon as the keyboard object exists.
    wl_keyboard* keyboard = wl_seat_get_keyboard(connection->seat());
    KeymapReader reader;
    wl_keyboard_add_listener(keyboard, &keyboardListener, &reader);
    connection->roundtrip();
    connection->roundtrip();
    wl_keyboard_destroy(keyboard);
    if (!reader.received)
        return std::nullopt;
    return keymapKeysyms(reader.text.c_str());
}

}  // namespace murmo
