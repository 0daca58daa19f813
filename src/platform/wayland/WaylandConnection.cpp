#include "platform/wayland/WaylandConnection.h"

#include "platform/wayland/WaylandTexts.h"

#include <wayland-client.h>

#include <poll.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <vector>

namespace murmo::wayland {

bool isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

namespace {

struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

}  // namespace

struct Connection::Impl {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    std::uint32_t seatCapabilities = 0;
    std::vector<Global> globals;

    ~Impl()
    {
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    static void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version)
    {
        static_cast<Impl*>(data)->globals.push_back({name, interface, version});
    }
    static void onGlobalRemove(void* data, wl_registry*, std::uint32_t name)
    {
        auto& globals = static_cast<Impl*>(data)->globals;
        std::erase_if(globals, [name](const Global& g) { return g.name == name; });
    }

    static void onSeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities)
    {
        static_cast<Impl*>(data)->seatCapabilities = capabilities;
    }
    static void onSeatName(void*, wl_seat*, const char*) {}

    const Global* find(const char* interface) const
    {
        for (const Global& g : globals)
            if (g.interface == interface)
                return &g;
        return nullptr;
    }
};

std::unique_ptr<Connection> Connection::open(QString* reason)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        if (reason)
            *reason = wayland_texts::noCompositor();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->display = wl_display_connect(nullptr);
    if (!impl->display) {
        if (reason)
            *reason = wayland_texts::cannotConnect(qEnvironmentVariable("WAYLAND_DISPLAY"));
        return nullptr;
    }
    static const wl_registry_listener registryListener = {&Impl::onGlobal, &Impl::onGlobalRemove};
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &registryListener, impl.get());
    if (wl_display_roundtrip(impl->display) < 0) {
        if (reason)
            *reason = wayland_texts::connectionLost();
        return nullptr;
    }
    static const wl_seat_listener seatListener = {&Impl::onSeatCapabilities, &Impl::onSeatName};
    if (const Global* seat = impl->find("wl_seat")) {
        impl->seat = static_cast<wl_seat*>(wl_registry_bind(impl->registry, seat->name, &wl_seat_interface, 1));
        wl_seat_add_listener(impl->seat, &seatListener, impl.get());
    }
    wl_display_roundtrip(impl->display);
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() = default;

wl_display* Connection::display() const
{
    return impl_->display;
}

wl_seat* Connection::seat() const
{
    return impl_->seat;
}

std::uint32_t Connection::seatCapabilities() const
{
    return impl_->seatCapabilities;
}

std::optional<std::uint32_t> Connection::version(const char* interfaceName) const
{
    if (const Global* g = impl_->find(interfaceName))
        return g->version;
    return std::nullopt;
}

void* Connection::bind(const wl_interface* interface, std::uint32_t maxVersion) const
{
    const Global* g = impl_->find(interface->name);
    if (!g)
        return nullptr;
    return wl_registry_bind(impl_->registry, g->name, interface, std::min(g->version, maxVersion));
}

bool Connection::roundtrip()
{
    return wl_display_roundtrip(impl_->display) >= 0;
}

bool Connection::flush()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (wl_display_flush(impl_->display) >= 0)
            return !isBroken();
        if (errno != EAGAIN)
            return false;
        pollfd p{wl_display_get_fd(impl_->display), POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return false;
}

bool Connection::isBroken() const
{
    return wl_display_get_error(impl_->display) != 0;
}

std::shared_ptr<SharedConnection> sharedConnection(QString* reason)
{
    static std::mutex mutex;
    static std::weak_ptr<SharedConnection> current;
    static QString currentDisplay;
    std::lock_guard lock(mutex);
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    // libwayland reads a connection's error under its own lock.
    if (auto shared = current.lock(); shared && currentDisplay == display && !shared->connection->isBroken())
        return shared;
    auto connection = Connection::open(reason);
    if (!connection)
        return nullptr;
    auto shared = std::make_shared<SharedConnection>();
    shared->connection = std::move(connection);
    current = shared;
    currentDisplay = display;
    return shared;
}

}  // namespace murmo::wayland
