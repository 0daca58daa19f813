#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct wl_display;
struct wl_interface;
struct wl_seat;

namespace murmo::wayland {

// Whether this process runs in a Wayland session (whatever platform Qt itself uses: Murmo may run
// on Xwayland while the applications around it are Wayland clients). The one rule every facility
// and text follows: a compositor started from a text console leaves XDG_SESSION_TYPE at "tty" but
// sets WAYLAND_DISPLAY, and its applications are Wayland clients all the same.
bool isWaylandSession();

// A client connection of our own to the compositor, apart from Qt's: Qt may run on Xwayland or
// not connect at all, and the facilities that use this one (virtual keyboard, data-control
// clipboard) keep their objects for the life of the process. Not thread-safe: each user serialises
// its calls (libwayland itself may be called from any thread).
class Connection {
public:
    // Connects to WAYLAND_DISPLAY (a socket name in XDG_RUNTIME_DIR or an absolute path) and
    // reads the globals. Null with `reason` set when there is no compositor to reach.
    static std::unique_ptr<Connection> open(QString* reason);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const;
    // The first seat the compositor announced; null when it announced none.
    wl_seat* seat() const;
    // The seat's capabilities (wl_seat_capability bits) as of the last roundtrip: asking a seat for
    // a device it has never had is a protocol error, which GNOME's compositor (mutter 43) answers
    // by crashing when the device is a keyboard.
    std::uint32_t seatCapabilities() const;
    // The version the compositor offers of a global interface, when it offers it.
    std::optional<std::uint32_t> version(const char* interfaceName) const;
    // Binds the global at the lower of its offered version and `maxVersion`; null when absent.
    void* bind(const wl_interface* interface, std::uint32_t maxVersion) const;
    // Sends what is queued and waits until the compositor has handled it; false once the
    // connection is broken.
    bool roundtrip();
    // Sends what is queued without waiting for an answer; a compositor that is slow to read gets
    // a moment before it counts as gone. False once the connection is broken.
    bool flush();
    // Whether the compositor ended the connection (a protocol error or a hang-up).
    bool isBroken() const;

private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The one connection Murmo's own keys (the virtual keyboard) and its view of the windows (the
// foreign toplevels) share. A compositor handles the requests a client wrote together in one go,
// and tells of a switch of the active window the moment it makes it: a key sent with a sync on the
// connection that hears of the windows thus tells whether a switch came before the key or after
// it, which no two connections can. Every use of the connection (its requests, its events, a
// roundtrip) and of the objects on it is made under `mutex`, on whatever thread: the main thread
// reads the windows' news, the typing thread sends keys and looks.
struct SharedConnection {
    std::recursive_mutex mutex;
    std::unique_ptr<Connection> connection;
};

// The shared connection to the compositor WAYLAND_DISPLAY names, opened by the first to ask and
// kept while anyone holds it (a broken one is replaced). Null with `reason` set as
// Connection::open sets it.
std::shared_ptr<SharedConnection> sharedConnection(QString* reason);

}  // namespace murmo::wayland
