#include "platform/windows/ForeignToplevels.h"

#include "platform/wayland/WaylandConnection.h"
#include "wayland/wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace murmo {

struct ForeignToplevels::Impl {
    struct Handle {
        Impl* owner = nullptr;
        zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
        Toplevel toplevel;       // as of the last "done"
        Toplevel pending;
        bool activated = false;  // as of the last "done"
        bool pendingActivated = false;
    };

    // The connection, shared with the virtual keyboard, and everything below, under the
    // connection's mutex: the main thread reads the compositor's events, and a typing thread may
    // ask for a fresh look (activeCheck, lookAndSend) at any moment.
    std::shared_ptr<wayland::SharedConnection> shared;
    wayland::Connection* connection = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<Handle>> handles;
    quint64 nextId = 1;
    quint64 activeId = 0;
    // Activations not yet told to the handler, which hears of them on the main thread.
    std::vector<Toplevel> unannounced;
    // Wakes the main thread to tell them, where another thread's look read them; empty once the
    // ForeignToplevels is gone.
    std::function<void()> wakeMain;

    ~Impl()
    {
        if (!shared)
            return;
        // The connection lives on with the keyboard: nothing on it may still point here. The
        // compositor answers the stop with "finished" (which lets go of the manager), having
        // told of any window it opened meanwhile.
        std::lock_guard lock(shared->mutex);
        if (manager) {
            zwlr_foreign_toplevel_manager_v1_stop(manager);
            connection->roundtrip();
        }
        if (manager)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        for (const auto& handle : handles)
            zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
        wl_display_flush(connection->display());
    }

    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy)
    {
        auto* self = static_cast<Impl*>(data);
        auto handle = std::make_unique<Handle>();
        handle->owner = self;
        handle->proxy = proxy;
        handle->pending.id = self->nextId++;
        static const zwlr_foreign_toplevel_handle_v1_listener listener = {
            &onTitle, &onAppId, &onOutput, &onOutput, &onState, &onDone, &onClosed, &onParent};
        zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &listener, handle.get());
        self->handles.push_back(std::move(handle));
    }
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager)
    {
        auto* self = static_cast<Impl*>(data);
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        self->manager = nullptr;
    }

    static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title)
    {
        static_cast<Handle*>(data)->pending.title = QString::fromUtf8(title);
    }
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId)
    {
        static_cast<Handle*>(data)->pending.appId = QString::fromUtf8(appId);
    }
    static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
    {
        auto* handle = static_cast<Handle*>(data);
        handle->pendingActivated = false;
        const auto* state = static_cast<const std::uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            handle->pendingActivated = handle->pendingActivated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1*)
    {
        auto* handle = static_cast<Handle*>(data);
        handle->toplevel = handle->pending;
        handle->activated = handle->pendingActivated;
        Impl* self = handle->owner;
        if (handle->activated && self->activeId != handle->toplevel.id) {
            self->activeId = handle->toplevel.id;
            self->unannounced.push_back(handle->toplevel);
            // Read on a typing thread, perhaps: the main thread tells it.
            if (self->wakeMain)
                self->wakeMain();
        } else if (!handle->activated && self->activeId == handle->toplevel.id) {
            self->activeId = 0;
        }
    }
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* proxy)
    {
        auto* handle = static_cast<Handle*>(data);
        Impl* self = handle->owner;
        if (self->activeId == handle->toplevel.id)
            self->activeId = 0;
        zwlr_foreign_toplevel_handle_v1_destroy(proxy);
        std::erase_if(self->handles, [handle](const auto& h) { return h.get() == handle; });
    }
    static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    // Reads and handles what the compositor sent, without waiting for more.
    void dispatch()
    {
        wl_display* display = connection->display();
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        wl_display_flush(display);
        wl_display_read_events(display);
        wl_display_dispatch_pending(display);
    }

    // The window that is active as of everything the compositor has sent. A state the
    // compositor sent counts at once, closed by its "done" or not: wlroots sends a window's
    // state the moment it activates it, and "done" only once the rest of that change is told.
    const Handle* activeHandle() const
    {
        const Handle* active = nullptr;
        for (const auto& handle : handles) {
            if (handle->activated != handle->pendingActivated)
                return nullptr;
            if (handle->activated && handle->toplevel.id == activeId)
                active = handle.get();
        }
        return active;
    }

    // Asks the compositor afresh; the window active after it, if any.
    std::optional<Toplevel> lookAgain()
    {
        if (connection->isBroken() || !connection->roundtrip())
            return std::nullopt;
        if (const Handle* handle = activeHandle())
            return handle->toplevel;
        return std::nullopt;
    }

    // Whether window `id` is active as of every state the compositor has sent, closed or not.
    bool pendingActive(quint64 id) const
    {
        for (const auto& handle : handles)
            if (handle->toplevel.id == id)
                return handle->pendingActivated;
        return false;
    }

    // Sends what is written so far with a sync behind it, in one write, and reads up to the
    // sync's answer: whether window `id` was still active when the compositor handled what was
    // written. wlroots sends a window's new state the moment the focus moves, and handles the
    // requests of one write together, with nothing in between: a state that came before the
    // sync's answer came from a switch made before those requests were handled, and one after
    // it from a switch after them.
    KeyLanding sendWithSync(quint64 id)
    {
        struct Answer {
            Impl* impl;
            quint64 id;
            bool answered = false;
            bool active = false;
        } answer{this, id};
        static const wl_callback_listener listener = {[](void* data, wl_callback* callback, std::uint32_t) {
            auto* answer = static_cast<Answer*>(data);
            answer->answered = true;
            answer->active = answer->impl->pendingActive(answer->id);
            wl_callback_destroy(callback);
        }};
        wl_display* display = connection->display();
        wl_callback* sync = wl_display_sync(display);
        wl_callback_add_listener(sync, &listener, &answer);
        if (!connection->flush()) {
            wl_callback_destroy(sync);
            return KeyLanding::failed;
        }
        while (!answer.answered) {
            if (wl_display_dispatch(display) < 0) {
                wl_callback_destroy(sync);
                return KeyLanding::failed;
            }
        }
        return answer.active ? KeyLanding::inWindow : KeyLanding::inOtherWindow;
    }
};

std::unique_ptr<ForeignToplevels> ForeignToplevels::open()
{
    if (!wayland::isWaylandSession())
        return nullptr;
    auto impl = std::make_shared<Impl>();
    std::shared_ptr<wayland::SharedConnection> shared = wayland::sharedConnection(nullptr);
    if (!shared)
        return nullptr;
    std::lock_guard lock(shared->mutex);
    impl->shared = shared;
    impl->connection = shared->connection.get();
    impl->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        impl->connection->bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!impl->manager)
        return nullptr;
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {&Impl::onToplevel, &Impl::onFinished};
    zwlr_foreign_toplevel_manager_v1_add_listener(impl->manager, &listener, impl.get());
    // The windows, then each one's details.
    if (!impl->connection->roundtrip() || !impl->connection->roundtrip())
        return nullptr;
    // The windows as they were at the start are no news.
    impl->unannounced.clear();
    return std::unique_ptr<ForeignToplevels>(new ForeignToplevels(std::move(impl)));
}

ForeignToplevels::ForeignToplevels(std::shared_ptr<Impl> impl) : impl_(std::move(impl))
{
    notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(impl_->connection->display()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        {
            std::lock_guard lock(impl_->shared->mutex);
            impl_->dispatch();
        }
        announce();
    });
    QSocketNotifier* context = notifier_.get();
    impl_->wakeMain = [this, context] {
        QMetaObject::invokeMethod(context, [this] { announce(); }, Qt::QueuedConnection);
    };
}

ForeignToplevels::~ForeignToplevels()
{
    {
        std::lock_guard lock(impl_->shared->mutex);
        impl_->wakeMain = nullptr;
    }
    notifier_.reset();
}

void ForeignToplevels::announce()
{
    std::vector<Toplevel> activations;
    {
        std::lock_guard lock(impl_->shared->mutex);
        activations.swap(impl_->unannounced);
    }
    if (activated_)
        for (const Toplevel& toplevel : activations)
            activated_(toplevel);
}

std::optional<ForeignToplevels::Toplevel> ForeignToplevels::active()
{
    std::optional<Toplevel> active;
    {
        std::lock_guard lock(impl_->shared->mutex);
        active = impl_->lookAgain();
    }
    announce();
    return active;
}

std::function<bool()> ForeignToplevels::activeCheck(quint64 id) const
{
    return [weak = std::weak_ptr<Impl>(impl_), id] {
        const std::shared_ptr<Impl> impl = weak.lock();
        if (!impl)
            return false;
        std::lock_guard lock(impl->shared->mutex);
        const std::optional<Toplevel> active = impl->lookAgain();
        return active && active->id == id;
    };
}

LookAndSendKeys ForeignToplevels::lookAndSend(quint64 id) const
{
    return [weak = std::weak_ptr<Impl>(impl_), id](const std::function<void()>& writeKeys) {
        const std::shared_ptr<Impl> impl = weak.lock();
        if (!impl)
            return KeyLanding::notSent;
        std::lock_guard lock(impl->shared->mutex);
        const std::optional<Toplevel> active = impl->lookAgain();
        if (!active || active->id != id)
            return impl->connection->isBroken() ? KeyLanding::failed : KeyLanding::notSent;
        writeKeys();
        return impl->sendWithSync(id);
    };
}

QString ForeignToplevels::title(quint64 id) const
{
    std::lock_guard lock(impl_->shared->mutex);
    for (const auto& handle : impl_->handles)
        if (handle->toplevel.id == id)
            return handle->toplevel.title;
    return {};
}

void ForeignToplevels::setActivationHandler(std::function<void(const Toplevel&)> activated)
{
    activated_ = std::move(activated);
}

}  // namespace murmo
