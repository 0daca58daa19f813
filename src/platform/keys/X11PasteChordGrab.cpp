#include "platform/keys/X11PasteChordGrab.h"

#include "core/Diagnostics.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace murmo {

namespace {

// X11 keycodes of the evdev-based keymaps every current X server uses.
constexpr xcb_keycode_t x11Keycode(int evdevCode)
{
    return static_cast<xcb_keycode_t>(evdevCode + 8);
}

// The modifier bit a key is mapped to, or `fallback` when it is mapped to none.
std::uint16_t modifierMaskOf(xcb_connection_t* c, xcb_keycode_t keycode, std::uint16_t fallback)
{
    xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!reply)
        return fallback;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    std::uint16_t mask = 0;
    for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (codes[modifier * perModifier + i] == keycode) {
                mask = static_cast<std::uint16_t>(1u << modifier);
                break;
            }
        }
    }
    std::free(reply);
    return mask ? mask : fallback;
}

}  // namespace

struct X11PasteChordGrab::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

std::unique_ptr<X11PasteChordGrab> X11PasteChordGrab::open(const QByteArray& displayName, QString* why)
{
    auto connection = std::make_unique<Connection>();
    connection->c = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
    if (!connection->c || xcb_connection_has_error(connection->c)) {
        if (why)
            *why = QStringLiteral("no X11 display could be opened");
        return nullptr;
    }
    connection->root = xcb_setup_roots_iterator(xcb_get_setup(connection->c)).data->root;
    return std::unique_ptr<X11PasteChordGrab>(new X11PasteChordGrab(std::move(connection)));
}

X11PasteChordGrab::X11PasteChordGrab(std::unique_ptr<Connection> connection) : connection_(std::move(connection))
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    drainer_ = std::thread([this] { drain(); });
}

X11PasteChordGrab::~X11PasteChordGrab()
{
    setGrabbed(false);
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // The drainer also ends when the connection closes.
    }
    drainer_.join();
    ::close(wake_);
}

// The grab's key events arrive on this connection; reading them keeps the X server from
// queueing them for a client that never looks.
void X11PasteChordGrab::drain()
{
    pollfd fds[2] = {{wake_, POLLIN, 0}, {xcb_get_file_descriptor(connection_->c), POLLIN, 0}};
    while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
        if (fds[0].revents)
            return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->c))
            std::free(event);
        if (xcb_connection_has_error(connection_->c))
            return;
    }
}

bool X11PasteChordGrab::setGrabbed(bool grabbed)
{
    if (grabbed == grabbed_)
        return grabbed_;
    xcb_connection_t* c = connection_->c;
    const xcb_keycode_t v = x11Keycode(KEY_V);
    const std::uint16_t super = modifierMaskOf(c, x11Keycode(KEY_LEFTMETA), XCB_MOD_MASK_4);
    const std::uint16_t numLock = modifierMaskOf(c, x11Keycode(KEY_NUMLOCK), XCB_MOD_MASK_2);
    const std::uint16_t base = super | XCB_MOD_MASK_LOCK;
    const std::uint16_t variants[] = {base, static_cast<std::uint16_t>(base | numLock)};

    if (!grabbed) {
        for (std::uint16_t modifiers : variants)
            xcb_ungrab_key(c, v, connection_->root, modifiers);
        xcb_flush(c);
        grabbed_ = false;
        return false;
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t modifiers : variants)
        cookies.push_back(
            xcb_grab_key_checked(c, 1, connection_->root, modifiers, v, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool held = true;
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            held = false;
            std::free(error);
        }
    }
    if (!held) {
        diag::systemLog("Hotkeys", diag::Level::Notice,
                        QStringLiteral("Super+Caps Lock+V is already grabbed by another program; the paste hotkey "
                                       "still works but that program sees the keys too"));
    }
    grabbed_ = true;
    return held;
}

}  // namespace murmo
