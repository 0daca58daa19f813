// Which characters a desktop's keyboard layout can type: read from the keymap text a Wayland
// compositor hands its clients, here compiled from the system's XKB layouts.
#include "platform/input/DesktopKeymap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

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

// A compositor with one seat, on a thread of its own, that holds to the protocol as GNOME's must:
// a seat that has never had a keyboard answers a request for one with an error (mutter 43 crashes
// instead, taking the whole session with it).
class SeatCompositor {
public:
    SeatCompositor(std::uint32_t capabilities, std::string keymap)
        : capabilities_(capabilities), keymap_(std::move(keymap))
    {
        display_ = wl_display_create();
        wl_global_create(display_, &wl_seat_interface, 5, this, &SeatCompositor::bindSeat);
        socket_ = dir_.filePath(QStringLiteral("wayland-test")).toStdString();
        ok_ = dir_.isValid() && wl_display_add_socket(display_, socket_.c_str()) == 0;
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~SeatCompositor()
    {
        stop_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    bool ok() const { return ok_; }
    const std::string& socket() const { return socket_; }
    int keyboardRequests() const { return keyboardRequests_; }
    bool protocolError() const { return protocolError_; }

private:
    static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct wl_seat_interface seat = {
            [](wl_client*, wl_resource*, std::uint32_t) {},
            &SeatCompositor::getKeyboard,
            [](wl_client*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
        };
        auto* self = static_cast<SeatCompositor*>(data);
        wl_resource* resource = wl_resource_create(client, &wl_seat_interface, int(version), id);
        wl_resource_set_implementation(resource, &seat, self, nullptr);
        wl_seat_send_capabilities(resource, self->capabilities_);
    }

    static void getKeyboard(wl_client* client, wl_resource* seat, std::uint32_t id)
    {
        static const struct wl_keyboard_interface keyboard = {
            [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
        };
        auto* self = static_cast<SeatCompositor*>(wl_resource_get_user_data(seat));
        ++self->keyboardRequests_;
        if (!(self->capabilities_ & WL_SEAT_CAPABILITY_KEYBOARD)) {
            self->protocolError_ = true;
            wl_resource_post_error(seat, WL_SEAT_ERROR_MISSING_CAPABILITY, "this seat has never had a keyboard");
            return;
        }
        wl_resource* resource = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
        wl_resource_set_implementation(resource, &keyboard, nullptr, nullptr);
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        const std::size_t size = self->keymap_.size() + 1;  // with its NUL
        if (fd < 0 || write(fd, self->keymap_.c_str(), size) != ssize_t(size))
            return;
        wl_keyboard_send_keymap(resource, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
        close(fd);
    }

    QTemporaryDir dir_;
    std::uint32_t capabilities_;
    std::string keymap_;
    std::string socket_;
    wl_display* display_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> keyboardRequests_{0};
    std::atomic<bool> protocolError_{false};
    std::thread thread_;
};

TEST(DesktopKeymapTest, TheKeymapComesFromTheSeatsKeyboardAndASeatWithoutOneIsNotAskedForIt)
{
    const std::string us = keymapText("us");
    ASSERT_FALSE(us.empty());
    const QByteArray savedDisplay = qgetenv("WAYLAND_DISPLAY");
    {
        SeatCompositor withKeyboard(WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER, us);
        ASSERT_TRUE(withKeyboard.ok());
        qputenv("WAYLAND_DISPLAY", QByteArray::fromStdString(withKeyboard.socket()));
        const auto keysyms = desktopKeysyms();
        ASSERT_TRUE(keysyms);
        EXPECT_TRUE(keysyms->contains(xkb_utf32_to_keysym(U'a')));
        EXPECT_FALSE(keysyms->contains(xkb_utf32_to_keysym(U'é')));
        EXPECT_EQ(withKeyboard.keyboardRequests(), 1);
    }
    {
        // A GNOME session nobody has plugged a keyboard into (a headless or remote one).
        SeatCompositor withoutKeyboard(WL_SEAT_CAPABILITY_POINTER, us);
        ASSERT_TRUE(withoutKeyboard.ok());
        qputenv("WAYLAND_DISPLAY", QByteArray::fromStdString(withoutKeyboard.socket()));
        EXPECT_FALSE(desktopKeysyms()) << "no keyboard, no keymap: which characters arrive is not known";
        EXPECT_EQ(withoutKeyboard.keyboardRequests(), 0);
        EXPECT_FALSE(withoutKeyboard.protocolError());
    }
    qputenv("WAYLAND_DISPLAY", savedDisplay);
}

}  // namespace
}  // namespace murmo
