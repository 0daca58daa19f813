// GLib's headers use "signals" as a name; include them before Qt defines it as a keyword.
#include <atspi/atspi.h>
#include "platform/accessibility/AccessibilityTexts.h"

#include "platform/accessibility/AtspiAccessibilityService.h"
#include "platform/accessibility/WindowActivations.h"

#include "core/QtScheduler.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <sys/time.h>
#include <unistd.h>

namespace murmo {

namespace {

// Owns one GObject reference.
template <typename T>
struct GRef {
    T* ptr = nullptr;
    GRef() = default;
    explicit GRef(T* p) : ptr(p) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    GRef& operator=(GRef&& o) noexcept
    {
        if (this != &o) {
            reset();
            ptr = std::exchange(o.ptr, nullptr);
        }
        return *this;
    }
    ~GRef() { reset(); }
    void reset()
    {
        if (ptr)
            g_object_unref(ptr);
        ptr = nullptr;
    }
    explicit operator bool() const { return ptr != nullptr; }
    T* get() const { return ptr; }
};

// Collects a GError so that every call site frees it.
struct Err {
    GError* error = nullptr;
    ~Err()
    {
        if (error)
            g_error_free(error);
    }
    GError** out()
    {
        if (error) {
            g_error_free(error);
            error = nullptr;
        }
        return &error;
    }
    bool failed() const { return error != nullptr; }
};

// How long the service's thread has been waiting on another application with nothing back from it:
// what a caller on another thread may not be held behind for longer than a moment. The thread is
// waiting from the start of a call into an application (SilentApplications::timed) to its end;
// each answer within it (answered(), told after the calls a long walk makes, one node or window
// at a time) starts the count again. A healthy application that is merely slow, or a walk through
// a large tree, keeps being heard; a hung one is not.
class ApplicationWait {
public:
    // Marks the service's thread as waiting on an application while it lives; nests.
    class Call {
    public:
        explicit Call(ApplicationWait& wait) : wait_(wait), outer_(std::exchange(current, &wait))
        {
            ++wait_.depth_;
            wait_.heard();
        }
        ~Call()
        {
            current = outer_;
            if (--wait_.depth_ == 0)
                wait_.since_.store(0, std::memory_order_relaxed);
            else
                wait_.heard();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        ApplicationWait& wait_;
        ApplicationWait* outer_;
    };

    // An answer came back in the call under way on this thread, if any.
    static void answered()
    {
        if (current)
            current->heard();
    }

    // How long the thread has waited without an answer; zero while it is not in a call.
    std::chrono::milliseconds silence() const
    {
        const qint64 since = since_.load(std::memory_order_relaxed);
        return since ? std::chrono::milliseconds(std::max<qint64>(0, nowMs() - since)) : std::chrono::milliseconds(0);
    }

private:
    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1;
    }
    void heard() { since_.store(nowMs(), std::memory_order_relaxed); }

    static thread_local ApplicationWait* current;
    int depth_ = 0;  // on the service's thread only
    std::atomic<qint64> since_ = 0;
};

thread_local ApplicationWait* ApplicationWait::current = nullptr;

// Questions asked on this thread that got nothing because an application said nothing in time
// (see AccessibilityService::unansweredQuestions). A question the service's thread answers for a
// caller on another thread hands its count over with its answer.
thread_local quint64 unansweredHere = 0;

QDBusInterface statusInterface()
{
    return QDBusInterface(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                          QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::sessionBus());
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
    ApplicationWait::answered();
    return set && atspi_state_set_contains(set.get(), state);
}

// The top-level accessible holding `accessible` (itself when it is one): the ancestor whose parent
// is its application. Parents come from the bus library's cache; a window keeps its children.
GRef<AtspiAccessible> topLevelOf(AtspiAccessible* accessible)
{
    GRef<AtspiAccessible> node(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
    for (int depth = 0; depth < 64; ++depth) {
        Err err;
        GRef<AtspiAccessible> parent(atspi_accessible_get_parent(node.get(), err.out()));
        if (!parent)
            return {};
        Err roleErr;
        const AtspiRole role = atspi_accessible_get_role(parent.get(), roleErr.out());
        ApplicationWait::answered();
        if (roleErr.failed() || role == ATSPI_ROLE_DESKTOP_FRAME)
            return {};
        if (role == ATSPI_ROLE_APPLICATION)
            return node;
        node = std::move(parent);
    }
    return {};
}

// A window's key: its application's connection on the bus and its object path, which name it for
// as long as it lives. Hashed (FNV-1a) into a number that is never 0.
quint64 windowKeyOf(AtspiAccessible* window)
{
    const AtspiObject& object = window->parent;
    if (!object.app || !object.app->bus_name || !object.path)
        return 0;
    quint64 hash = 14695981039346656037ULL;
    const auto add = [&hash](const char* text) {
        for (const char* c = text; *c; ++c)
            hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
        hash = (hash ^ 0xffU) * 1099511628211ULL;
    };
    add(object.app->bus_name);
    add(object.path);
    return hash ? hash : 1;
}

// Whether `window` told last, by an event, that it became the active window of its application.
bool toldActive(const WindowActivations& activations, AtspiAccessible* window)
{
    const AtspiObject& object = window->parent;
    return object.app && object.app->bus_name && object.path && activations.active(object.app->bus_name, object.path);
}

// The window as its application says now. An application does not always tell the bus that its
// window lost the activation before another became active, so the bus library's copy of the
// states may name a window active that is not: only the window's own cache is dropped (see
// stillFocusedAndShown). A window that says it is not shown says nothing to go by, unless it is
// visible and told last that it became active: GTK 4.8 shows a second window of an application as
// a filler whose states never say it is shown nor active, and tells only by events when it gains
// and loses the activation (its application lists it while it is open).
std::optional<AccessibleWindow> describeWindow(AtspiAccessible* window, const WindowActivations& activations)
{
    AccessibleWindow result;
    result.key = windowKeyOf(window);
    if (!result.key)
        return std::nullopt;
    window->cached_properties = ATSPI_CACHE_NONE;
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(window));
    ApplicationWait::answered();
    if (!set || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT))
        return std::nullopt;
    if (atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING))
        result.active = atspi_state_set_contains(set.get(), ATSPI_STATE_ACTIVE);
    else if (atspi_state_set_contains(set.get(), ATSPI_STATE_VISIBLE) && toldActive(activations, window))
        result.active = true;
    else
        return std::nullopt;
    Err err;
    if (gchar* name = atspi_accessible_get_name(window, err.out())) {
        result.title = QString::fromUtf8(name).trimmed();
        g_free(name);
    }
    return result;
}

// Whether the application of `window`, a top-level accessible, lists it among its windows now. A
// window GTK 4 closed (a portal's consent dialog) still answers for itself, active and shown, but
// is no longer one of its application's children.
bool listedByItsApplication(AtspiAccessible* window)
{
    Err err;
    GRef<AtspiAccessible> application(atspi_accessible_get_parent(window, err.out()));
    if (!application)
        return false;
    // Windows opened or closed since the application's children were cached count too.
    application.get()->cached_properties = ATSPI_CACHE_NONE;
    const gint count = atspi_accessible_get_child_count(application.get(), err.out());
    ApplicationWait::answered();
    for (gint i = 0; i < count; ++i) {
        Err childErr;
        GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(application.get(), i, childErr.out()));
        ApplicationWait::answered();
        if (child.get() == window)
            return true;
    }
    return false;
}

// Whether the element that last reported the focus still has it, as its application says now: an
// application keeps the states it sent in the bus library's cache, and a window it closed
// (a portal's consent dialog) never says that its element lost the focus. An element that is gone
// reads as defunct once asked. Only this element's own cache is dropped: the bus library's
// atspi_accessible_clear_cache also walks every child it cached, without end where an
// application's tree loops (GTK 4's portal dialog does while it is built), until the stack runs out.
// GTK 4.8 (GNOME 43) says "showing" of its windows alone, never of an element in them: there an
// element that says it is visible is shown while the window holding it is, and that window is
// still one of its application's.
bool stillFocusedAndShown(AtspiAccessible* accessible, const WindowActivations& activations)
{
    // Only the states: the role and the name stay cached, so that the element handed out next
    // does not ask the application for its role again on every look (a terminal busy echoing keys
    // answers each call late).
    accessible->cached_properties &= ~static_cast<guint>(ATSPI_CACHE_STATES);
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
    ApplicationWait::answered();
    if (!set || !atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED) ||
        atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT))
        return false;
    if (atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING))
        return true;
    if (!atspi_state_set_contains(set.get(), ATSPI_STATE_VISIBLE))
        return false;
    GRef<AtspiAccessible> top = topLevelOf(accessible);
    return top && top.get() != accessible && describeWindow(top.get(), activations) && listedByItsApplication(top.get());
}

// libatspi opens a connection of its own to each application that offers one (GTK 3 and the other
// toolkits of the ATK bridge) and serves it on GLib's default context, which Qt's main thread runs:
// atspi_set_main_context moves only the connections open when it is called. Left there, what comes
// back on such a connection (the library's cache fills, the answers to SilentApplications' probes)
// would run on the main thread, beside the calls made on the service's thread into the same tables.
// Every application the library makes is noted as it is made, and its own connection is moved to
// the service's context each time that context is about to poll: the library opens it while the
// service's thread serves the bus, so the move follows at once, before the application can have
// answered anything on it (the connection's handshake alone takes two round trips).
class ApplicationConnections {
public:
    static ApplicationConnections& instance()
    {
        static ApplicationConnections connections;
        return connections;
    }

    // Notes every application the library makes from now on. Call before atspi_init.
    void follow()
    {
        const std::lock_guard lock(mutex_);
        if (chained_)
            return;
        auto* type = static_cast<GObjectClass*>(g_type_class_ref(ATSPI_TYPE_APPLICATION));
        chained_ = type->constructed;
        type->constructed = &ApplicationConnections::made;
    }

    // Moves the connection of each noted application that `context` does not serve yet there.
    void keepOn(GMainContext* context)
    {
        const std::lock_guard lock(mutex_);
        for (auto& [application, moved] : applications_) {
            DBusConnection* bus = application->bus;
            if (!bus || (bus == moved.connection && context == moved.context))
                continue;
            atspi_dbus_connection_setup_with_g_main(bus, context);
            moved = {bus, context};
        }
    }

    // A source that calls keepOn for its context each time that context is about to poll.
    static GSource* newKeeper()
    {
        static GSourceFuncs funcs = [] {
            GSourceFuncs f{};
            f.prepare = [](GSource* source, gint* timeout) -> gboolean {
                *timeout = -1;
                instance().keepOn(g_source_get_context(source));
                return FALSE;
            };
            f.check = [](GSource*) -> gboolean { return FALSE; };
            f.dispatch = [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
            return f;
        }();
        return g_source_new(&funcs, sizeof(GSource));
    }

private:
    struct Moved {
        DBusConnection* connection = nullptr;
        GMainContext* context = nullptr;
    };

    static void made(GObject* object)
    {
        ApplicationConnections& self = instance();
        if (self.chained_)
            self.chained_(object);
        const std::lock_guard lock(self.mutex_);
        self.applications_[reinterpret_cast<AtspiApplication*>(object)] = {};
        g_object_weak_ref(object, &ApplicationConnections::gone, nullptr);
    }

    static void gone(gpointer, GObject* object)
    {
        ApplicationConnections& self = instance();
        const std::lock_guard lock(self.mutex_);
        self.applications_.erase(reinterpret_cast<AtspiApplication*>(object));
    }

    std::mutex mutex_;
    void (*chained_)(GObject*) = nullptr;
    std::map<AtspiApplication*, Moved> applications_;
};

// Applications that let a call go unanswered for its whole time-out (stopped, hung). Each further
// call would wait as long again: none is made into them until they answer an accessibility call,
// sent at once without a time-out (GetRole of their root). A ping would not tell: GTK 4 and Qt
// answer it from a D-Bus thread of their own while the thread that answers accessibility calls
// hangs. Used on the service's thread only (the answer comes there too, see
// ApplicationConnections).
class SilentApplications : public std::enable_shared_from_this<SilentApplications> {
public:
    bool contains(AtspiAccessible* accessible) const
    {
        const char* name = busNameOf(accessible);
        return name && names_.count(name) > 0;
    }

    // Makes `call`, a call into `accessible`'s application; one that failed (`failed(result)`)
    // after the whole time-out went unanswered, and the application is taken to be silent.
    template <typename Call, typename Failed>
    auto timed(AtspiAccessible* accessible, Call call, Failed failed)
    {
        QElapsedTimer timer;
        timer.start();
        const qint64 limit = timeoutFor(accessible);
        const ApplicationWait::Call waiting(*wait_);
        auto result = call();
        if (timer.elapsed() >= limit && failed(result)) {
            ++unansweredHere;
            add(accessible);
        }
        return result;
    }

    const std::shared_ptr<ApplicationWait>& wait() const { return wait_; }

private:
    struct Awaited {
        std::weak_ptr<SilentApplications> applications;
        std::string name;
    };

    // The time-out the bus library gives a call into the application: longer while it has only
    // just started (it may still be building its tree), as atspi_set_timeout was told.
    static qint64 timeoutFor(AtspiAccessible* accessible)
    {
        constexpr qint64 normal = AtspiAccessibilityService::callTimeoutMs;
        const AtspiApplication* app = accessible->parent.app;
        if (!app)
            return normal;
        timeval now{};
        gettimeofday(&now, nullptr);
        const qint64 ageMs = (static_cast<qint64>(now.tv_sec) - app->time_added.tv_sec) * 1000 +
                             (static_cast<qint64>(now.tv_usec) - app->time_added.tv_usec) / 1000;
        return std::max(normal, AtspiAccessibilityService::startupTimeoutMs - ageMs);
    }

    static const char* busNameOf(AtspiAccessible* accessible)
    {
        const AtspiObject& object = accessible->parent;
        return object.app ? object.app->bus_name : nullptr;
    }

    void add(AtspiAccessible* accessible)
    {
        const char* name = busNameOf(accessible);
        DBusConnection* bus = accessible->parent.app ? accessible->parent.app->bus : nullptr;
        if (!name || !bus || !names_.insert(name).second)
            return;
        DBusMessage* probe = dbus_message_new_method_call(name, "/org/a11y/atspi/accessible/root",
                                                          "org.a11y.atspi.Accessible", "GetRole");
        DBusPendingCall* pending = nullptr;
        if (probe && dbus_connection_send_with_reply(bus, probe, &pending, DBUS_TIMEOUT_INFINITE) && pending) {
            dbus_pending_call_set_notify(pending, &answered, new Awaited{weak_from_this(), name},
                                         [](void* awaited) { delete static_cast<Awaited*>(awaited); });
            dbus_pending_call_unref(pending);
        } else {
            names_.erase(name);  // when it answers again could not be told: it is asked as before
        }
        if (probe)
            dbus_message_unref(probe);
    }

    // Any answer, an error included (the application left the bus), ends the silence.
    static void answered(DBusPendingCall*, void* data)
    {
        const auto* awaited = static_cast<const Awaited*>(data);
        if (const auto applications = awaited->applications.lock())
            applications->names_.erase(awaited->name);
    }

    std::set<std::string> names_;
    std::shared_ptr<ApplicationWait> wait_ = std::make_shared<ApplicationWait>();
};

// How long a caller off the service's thread (the main thread) stays behind that thread while it
// hears nothing from the application it waits on: its question's own call, or one under way for
// someone else, may wait on an application that does not answer for its whole time-out. The caller
// is not held longer and gets nothing; the call goes on there alone. While the applications
// answer, however slowly under load, the caller waits for its answer.
constexpr std::chrono::milliseconds unansweredWait{40};
// How often a waiting caller looks whether the thread still hears its applications.
constexpr std::chrono::milliseconds unansweredLook{4};

// The service's thread as the callers of other threads see it.
class BusThread {
public:
    BusThread(std::weak_ptr<SerialQueue> queue, bool threaded, std::shared_ptr<const ApplicationWait> wait)
        : queue_(std::move(queue)), threaded_(threaded), wait_(std::move(wait))
    {
    }

    // Runs `call` on the service's thread (in place on it, or where there is none) and hands back
    // its answer; nothing (the result type's empty value) where that thread heard nothing from the
    // application it waits on for unansweredWait (see ApplicationWait), or where the thread is
    // gone. `call` owns what it uses: it may run after its caller stopped waiting.
    template <typename Call, typename Result = std::invoke_result_t<Call&>>
    Result ask(Call call) const
    {
        if (!threaded_)
            return call();
        const auto queue = queue_.lock();
        if (!queue)
            return Result{};
        if (queue->isCurrent())
            return call();
        struct Turn {
            std::mutex mutex;
            std::condition_variable answered;
            bool given = false;  // the caller stopped waiting
            std::optional<Result> result;
            quint64 unanswered = 0;  // unansweredHere's growth while the call ran
        };
        auto turn = std::make_shared<Turn>();
        queue->post([turn, call = std::move(call)]() mutable {
            {
                const std::lock_guard lock(turn->mutex);
                if (turn->given)
                    return;  // not begun: nobody waits for it any more
            }
            const quint64 unansweredBefore = unansweredHere;
            auto result = call();
            const std::lock_guard lock(turn->mutex);
            if (turn->given)
                return;  // the answer is let go here, on this thread
            turn->unanswered = unansweredHere - unansweredBefore;
            turn->result.emplace(std::move(result));
            turn->answered.notify_all();
        });
        std::unique_lock lock(turn->mutex);
        while (!turn->answered.wait_for(lock, unansweredLook, [&] { return turn->result.has_value(); })) {
            if (wait_->silence() >= unansweredWait) {
                turn->given = true;
                ++unansweredHere;
                return Result{};
            }
        }
        unansweredHere += turn->unanswered;
        return std::move(*turn->result);
    }

private:
    std::weak_ptr<SerialQueue> queue_;
    bool threaded_ = false;
    std::shared_ptr<const ApplicationWait> wait_;
};

// Made, used and let go on the service's thread (see Impl::element); a caller on another thread
// asks through the BusThread, and each question holds the element until it ends there.
class AtspiElement final : public AccessibleElement, public std::enable_shared_from_this<AtspiElement> {
public:
    AtspiElement(AtspiAccessible* accessible, std::shared_ptr<const BusThread> bus, std::shared_ptr<SilentApplications> silent,
                 std::shared_ptr<const WindowActivations> activations,
                 std::optional<AccessibleWindow> windowWhenFound = std::nullopt)
        : accessible_(static_cast<AtspiAccessible*>(g_object_ref(accessible))), bus_(std::move(bus)), silent_(std::move(silent)),
          activations_(std::move(activations)), windowWhenFound_(std::move(windowWhenFound))
    {
        Err err;
        const guint pid = atspi_accessible_get_process_id(accessible_.get(), err.out());
        if (!err.failed() && pid > 0)
            pid_ = static_cast<qint32>(pid);
        // Calling into our own process would wait on the thread that has to answer.
        own_ = pid_ && *pid_ == static_cast<qint32>(getpid());
        if (!own_ && !silent_->contains(accessible_.get()))
            silent_->timed(accessible_.get(), [this] { return describeApplication(); }, [](bool read) { return !read; });
    }

    // The role, the application's name and its toolkit; whether the role could be read.
    bool describeApplication()
    {
        {
            Err roleErr;
            role_ = atspi_accessible_get_role(accessible_.get(), roleErr.out());
            // The toolkit is a property of the application object, which Qt answers only there.
            Err appErr;
            GRef<AtspiAccessible> application(atspi_accessible_get_application(accessible_.get(), appErr.out()));
            if (application) {
                Err nameErr;
                if (gchar* name = atspi_accessible_get_name(application.get(), nameErr.out())) {
                    applicationName_ = QString::fromUtf8(name).trimmed();
                    g_free(name);
                }
            }
            Err toolkitErr;
            if (gchar* toolkit = atspi_accessible_get_toolkit_name(application ? application.get() : accessible_.get(),
                                                                   toolkitErr.out())) {
                qtToolkit_ = QString::fromUtf8(toolkit).compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0;
                g_free(toolkit);
            }
        }
        return role_ != ATSPI_ROLE_INVALID;
    }

    AtspiAccessible* accessible() const { return accessible_.get(); }

    // Makes `call` (given this element) on the service's thread, unless the application is silent
    // (nothing then).
    template <typename Call, typename Result = std::invoke_result_t<Call&, AtspiElement&>>
    Result onBus(Call call)
    {
        return bus_->ask([self = shared_from_this(), call = std::move(call)]() mutable -> Result {
            if (self->own_)
                return call(*self);
            if (self->silent_->contains(self->accessible_.get())) {
                ++unansweredHere;
                return Result{};
            }
            return self->silent_->timed(
                self->accessible_.get(), [&] { return call(*self); }, [](const Result& result) { return !result; });
        });
    }

    std::optional<qint32> processId() override { return pid_; }
    QString applicationName() override { return applicationName_; }
    std::optional<AccessibleWindow> window() override
    {
        return onBus([](AtspiElement& element) { return element.windowNow(); });
    }
    std::optional<AccessibleWindow> windowWhenFound() override { return windowWhenFound_; }
    std::optional<AccessibleWindow> windowNow()
    {
        if (own_)
            return std::nullopt;
        GRef<AtspiAccessible> top = topLevelOf(accessible_.get());
        return top ? describeWindow(top.get(), *activations_) : std::nullopt;
    }
    bool isTerminal() override { return role_ == ATSPI_ROLE_TERMINAL; }
    bool isPassword() override { return role_ == ATSPI_ROLE_PASSWORD_TEXT; }
    bool isMultiLine() override
    {
        return onBus([](AtspiElement& element) {
            return !element.own_ && hasState(element.accessible_.get(), ATSPI_STATE_MULTI_LINE);
        });
    }

    std::optional<QString> stringValue() override
    {
        return onBus([](AtspiElement& element) { return element.stringValueNow(); });
    }
    std::optional<QString> stringValueNow()
    {
        if (own_ || isPassword())
            return std::nullopt;
        GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text)
            return std::nullopt;
        Err err;
        const gint count = atspi_text_get_character_count(text.get(), err.out());
        if (err.failed() || count < 0)
            return std::nullopt;
        gchar* raw = atspi_text_get_text(text.get(), 0, count, err.out());
        // A failed call still hands back an empty string that is ours to free.
        std::optional<QString> value;
        if (!err.failed() && raw)
            value = QString::fromUtf8(raw);
        g_free(raw);
        return value;
    }

    std::optional<TextRange> selectedRange() override
    {
        return onBus([](AtspiElement& element) { return element.selectedRangeNow(); });
    }
    std::optional<TextRange> selectedRangeNow()
    {
        if (own_)
            return std::nullopt;
        GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text)
            return std::nullopt;
        Err err;
        const gint selections = atspi_text_get_n_selections(text.get(), err.out());
        if (!err.failed() && selections > 0) {
            AtspiRange* range = atspi_text_get_selection(text.get(), 0, err.out());
            if (!err.failed() && range) {
                TextRange result{range->start_offset, range->end_offset - range->start_offset};
                g_free(range);
                if (result.length >= 0 && result.location >= 0)
                    return result;
            } else if (range) {
                g_free(range);
            }
        }
        const gint caret = atspi_text_get_caret_offset(text.get(), err.out());
        if (err.failed() || caret < 0)
            return std::nullopt;
        return TextRange{caret, 0};
    }

    bool canReplaceSelection() override
    {
        return onBus([](AtspiElement& element) { return element.isEditable(); });
    }

    bool replaceSelection(const QString& text) override
    {
        return onBus([text](AtspiElement& element) { return element.replaceSelectionNow(text); });
    }
    bool replaceSelectionNow(const QString& text)
    {
        const auto range = selectedRangeNow();
        if (!range)
            return false;
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!editable)
            return false;
        Err err;
        if (range->length > 0) {
            const bool deleted = atspi_editable_text_delete_text(editable.get(), static_cast<gint>(range->location),
                                                                 static_cast<gint>(range->location + range->length),
                                                                 err.out());
            if (err.failed() || !deleted)
                return false;
        }
        // What the field should read once the text is in (offsets count code points).
        std::optional<QString> expected;
        if (const auto before = stringValueNow()) {
            QList<uint> codePoints = before->toUcs4();
            if (range->location <= codePoints.size()) {
                const QList<uint> inserted = text.toUcs4();
                for (qsizetype i = 0; i < inserted.size(); ++i)
                    codePoints.insert(range->location + i, inserted[i]);
                expected = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
            }
        }
        const QByteArray utf8 = text.toUtf8();
        // The length argument is read in bytes by the ATK bridge (GTK, Firefox, Chromium,
        // LibreOffice) but in UTF-16 units by Qt, which cuts or pads the text to it.
        const qsizetype length = qtToolkit_ ? text.size() : utf8.size();
        const bool inserted = atspi_editable_text_insert_text(editable.get(), static_cast<gint>(range->location),
                                                              utf8.constData(), static_cast<gint>(length), err.out());
        if (err.failed() || !inserted) {
            // A busy application can answer after our call timeout and still make the edit. It
            // handles our calls in order, so reading the field now shows whether the text went
            // in; reporting a failure then would make the caller insert it a second time.
            if (!expected || stringValueNow() != expected)
                return false;
        }
        setSelectedRangeNow(TextRange{range->location + text.toUcs4().size(), 0});
        return true;
    }

    bool isValueSettable() override
    {
        return onBus([](AtspiElement& element) { return element.isEditable(); });
    }

    bool setValue(const QString& value) override
    {
        return onBus([value](AtspiElement& element) { return element.setValueNow(value); });
    }
    bool setValueNow(const QString& value)
    {
        if (own_)
            return false;
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!editable)
            return false;
        Err err;
        const bool ok = atspi_editable_text_set_text_contents(editable.get(), value.toUtf8().constData(), err.out());
        // As for an insertion: a late answer may still have changed the field.
        return (ok && !err.failed()) || stringValueNow() == value;
    }

    bool setSelectedRange(const TextRange& range) override
    {
        return onBus([range](AtspiElement& element) { return element.setSelectedRangeNow(range); });
    }
    bool setSelectedRangeNow(const TextRange& range)
    {
        if (own_)
            return false;
        GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text)
            return false;
        Err err;
        bool ok = false;
        if (range.length == 0)
            ok = atspi_text_set_caret_offset(text.get(), static_cast<gint>(range.location), err.out());
        else
            ok = atspi_text_set_selection(text.get(), 0, static_cast<gint>(range.location),
                                          static_cast<gint>(range.location + range.length), err.out());
        return ok && !err.failed();
    }

private:
    bool isEditable()
    {
        if (own_ || !hasState(accessible_.get(), ATSPI_STATE_EDITABLE))
            return false;
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        return static_cast<bool>(editable);
    }

    GRef<AtspiAccessible> accessible_;
    std::shared_ptr<const BusThread> bus_;
    std::shared_ptr<SilentApplications> silent_;
    // Read on the service's thread only, where the events that change it arrive.
    std::shared_ptr<const WindowActivations> activations_;
    std::optional<qint32> pid_;
    bool own_ = false;
    bool qtToolkit_ = false;
    QString applicationName_;
    std::optional<AccessibleWindow> windowWhenFound_;
    AtspiRole role_ = ATSPI_ROLE_INVALID;
};

}  // namespace

struct AtspiAccessibilityService::Impl {
    // The bus library's own thread: every call into another application waits there, never on
    // the caller's. Null where that thread cannot run the library's connection (a Qt without its
    // GLib event loop): the calls are then made on the caller's thread.
    std::shared_ptr<SerialQueue> queue;
    // How other threads ask the queue.
    std::shared_ptr<const BusThread> bus;
    // Touched on the queue only.
    bool started = false;
    bool failed = false;
    AtspiEventListener* listener = nullptr;
    GSource* connectionKeeper = nullptr;
    GRef<AtspiAccessible> focused;
    // The focused element's window was found not to be the active one (a change already counted).
    bool focusedWindowAway = false;
    std::shared_ptr<SilentApplications> silent = std::make_shared<SilentApplications>();
    std::shared_ptr<WindowActivations> activations = std::make_shared<WindowActivations>();
    // Read from any thread.
    std::atomic<bool> ready = false;      // started, and working
    std::atomic<bool> followingFocus = false;  // focus events are heard
    std::atomic<quint64> focusChanges = 0;
    mutable std::mutex reasonMutex;
    QString reason;

    void setReason(QString why)
    {
        const std::lock_guard lock(reasonMutex);
        reason = std::move(why);
    }

    ~Impl()
    {
        if (listener) {
            atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
            atspi_event_listener_deregister(listener, "object:state-changed:active", nullptr);
            g_object_unref(listener);
        }
        if (connectionKeeper) {
            g_source_destroy(connectionKeeper);
            g_source_unref(connectionKeeper);
        }
    }

    // An element handed out: its calls go to the queue, and it is let go there, since the bus
    // library keeps its objects in tables only that thread may touch.
    AccessibleElementPtr element(AtspiAccessible* accessible, std::optional<AccessibleWindow> windowWhenFound = std::nullopt)
    {
        std::weak_ptr<SerialQueue> weak = queue;
        const auto letGo = [weak](AccessibleElement* element) {
            const auto queue = weak.lock();
            if (queue && !queue->isCurrent())
                queue->post([element] { delete element; });
            else
                delete element;
        };
        return AccessibleElementPtr(new AtspiElement(accessible, bus, silent, activations, std::move(windowWhenFound)), letGo);
    }

    static void onEvent(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!event->source) {
            g_boxed_free(ATSPI_TYPE_EVENT, event);
            return;
        }
        if (g_str_has_suffix(event->type, ":active")) {
            const AtspiObject& window = event->source->parent;
            if (window.app && window.app->bus_name && window.path)
                self->activations->told(window.app->bus_name, window.path, event->detail1 != 0);
            g_boxed_free(ATSPI_TYPE_EVENT, event);
            return;
        }
        // Any element gaining or losing the focus: even one in the same application may be
        // another field.
        ++self->focusChanges;
        if (event->detail1) {
            self->focused = GRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
            self->focusedWindowAway = false;
        } else if (self->focused.get() == event->source) {
            self->focused.reset();
            self->focusedWindowAway = false;
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // Depth-first search for a focused element under `node`, visiting at most `budget` nodes.
    AtspiAccessible* findFocused(AtspiAccessible* node, int depth, int& budget)
    {
        if (--budget < 0 || depth > 40)
            return nullptr;
        if (hasState(node, ATSPI_STATE_FOCUSED))
            return static_cast<AtspiAccessible*>(g_object_ref(node));
        Err err;
        const gint count = atspi_accessible_get_child_count(node, err.out());
        if (err.failed())
            return nullptr;
        for (gint i = 0; i < count && budget > 0; ++i) {
            GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, err.out()));
            ApplicationWait::answered();
            if (!child)
                continue;
            if (hasState(child.get(), ATSPI_STATE_DEFUNCT))
                continue;
            if (AtspiAccessible* found = findFocused(child.get(), depth + 1, budget))
                return found;
        }
        return nullptr;
    }

    // The top-level windows of every application but ours that say now that they are active.
    std::vector<GRef<AtspiAccessible>> activeTopLevels()
    {
        std::vector<GRef<AtspiAccessible>> found;
        GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop)
            return found;
        Err err;
        const gint apps = atspi_accessible_get_child_count(desktop.get(), err.out());
        for (gint a = 0; a < apps; ++a) {
            GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, err.out()));
            if (!app)
                continue;
            const guint pid = atspi_accessible_get_process_id(app.get(), err.out());
            // A silent application is passed over without counting its question unanswered: one
            // hung in the background would otherwise leave every front that names none untold.
            if (pid == static_cast<guint>(getpid()) || silent->contains(app.get()))
                continue;
            silent->timed(
                app.get(),
                [&] {
                    // Windows opened or closed since the application's children were cached count too.
                    app.get()->cached_properties = ATSPI_CACHE_NONE;
                    Err windowsErr;
                    const gint windows = atspi_accessible_get_child_count(app.get(), windowsErr.out());
                    for (gint w = 0; w < windows; ++w) {
                        GRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, windowsErr.out()));
                        ApplicationWait::answered();
                        if (!window)
                            continue;
                        if (const auto described = describeWindow(window.get(), *activations); described && described->active)
                            found.push_back(std::move(window));
                    }
                    return windows >= 0;
                },
                [](bool told) { return !told; });
        }
        return found;
    }

    // The focused element of the active window of any application but ours.
    GRef<AtspiAccessible> searchFocused()
    {
        for (const GRef<AtspiAccessible>& window : activeTopLevels()) {
            if (silent->contains(window.get()))
                continue;
            int budget = 3000;
            GRef<AtspiAccessible> found = silent->timed(
                window.get(), [&] { return GRef<AtspiAccessible>(findFocused(window.get(), 0, budget)); },
                [](const GRef<AtspiAccessible>& element) { return !element; });
            if (found && stillFocusedAndShown(found.get(), *activations))
                return found;
        }
        return {};
    }

    // Whether the window holding the element is still the active one; true where that cannot be
    // told. An application may keep saying that an element of a window it no longer shows in
    // front has the focus (a second window of the same program became active and has not said so
    // yet): that focus is not where keys go. `window` gets that window as its application
    // describes it now, where it does.
    static bool inActiveWindow(AtspiAccessible* element, const WindowActivations& activations,
                               std::optional<AccessibleWindow>& window)
    {
        Err err;
        const guint pid = atspi_accessible_get_process_id(element, err.out());
        // Calling into our own process would wait on the thread that has to answer.
        if (err.failed() || pid == static_cast<guint>(getpid()))
            return true;
        GRef<AtspiAccessible> top = topLevelOf(element);
        window = top ? describeWindow(top.get(), activations) : std::nullopt;
        return !window || window->active;
    }
};

AtspiAccessibilityService::AtspiAccessibilityService() : impl_(std::make_unique<Impl>())
{
    auto queue = std::make_shared<SerialQueue>("com.murmo.accessibility");
    bool ownLoop = false;
    queue->sync([&ownLoop] { ownLoop = g_main_context_get_thread_default() != nullptr; });
    if (ownLoop)
        impl_->queue = std::move(queue);
    impl_->bus = std::make_shared<const BusThread>(impl_->queue, impl_->queue != nullptr, impl_->silent->wait());
}

AtspiAccessibilityService::~AtspiAccessibilityService()
{
    if (!impl_->queue)
        return;
    // The listener and the focused element belong to the queue's thread; the queue goes last.
    auto queue = std::move(impl_->queue);
    queue->sync([this] { impl_.reset(); });
}

Scheduler* AtspiAccessibilityService::callQueue()
{
    return impl_->queue.get();
}

bool AtspiAccessibilityService::isEnabled()
{
    auto status = statusInterface();
    if (!status.isValid())
        return false;
    QDBusReply<QDBusVariant> reply =
        status.call(QStringLiteral("Get"), QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"));
    return reply.isValid() && reply.value().variant().toBool();
}

bool AtspiAccessibilityService::enable()
{
    auto status = statusInterface();
    if (status.isValid()) {
        status.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                    QVariant::fromValue(QDBusVariant(true)));
    }
    const bool enabled = isEnabled();
    if (enabled)
        startSoon();
    return enabled;
}

bool AtspiAccessibilityService::start()
{
    if (impl_->ready)
        return true;
    // Whether the bus is on is asked here, on the caller's thread (Qt's own connection).
    const bool enabled = isEnabled();
    if (!impl_->queue || impl_->queue->isCurrent())
        return startOnQueue(enabled);
    bool started = false;
    impl_->queue->sync([&] { started = startOnQueue(enabled); });
    return started;
}

bool AtspiAccessibilityService::startSoon()
{
    if (impl_->ready)
        return true;
    const bool enabled = isEnabled();
    return impl_->bus->ask([this, enabled] { return startOnQueue(enabled); });
}

bool AtspiAccessibilityService::startOnQueue(bool enabled)
{
    Impl& impl = *impl_;
    if (impl.started)
        return !impl.failed;
    impl.started = true;
    if (!enabled) {
        impl.started = false;  // try again once the bus is switched on
        impl.setReason(accessibility_texts::busOff());
        return false;
    }
    if (impl.queue)
        ApplicationConnections::instance().follow();
    if (atspi_init() > 1) {
        impl.failed = true;
        impl.setReason(accessibility_texts::busUnreachable());
        return false;
    }
    // The library's connections are served by this thread's loop from now on: its calls wait here,
    // and its events and answers arrive here.
    if (impl.queue) {
        GMainContext* context = g_main_context_get_thread_default();
        atspi_set_main_context(context);
        impl.connectionKeeper = ApplicationConnections::newKeeper();
        g_source_attach(impl.connectionKeeper, context);
        ApplicationConnections::instance().keepOn(context);
    }
    atspi_set_timeout(callTimeoutMs, startupTimeoutMs);
    impl.listener = atspi_event_listener_new(&Impl::onEvent, &impl, nullptr);
    GError* error = nullptr;
    impl.followingFocus = atspi_event_listener_register(impl.listener, "object:state-changed:focused", &error);
    if (!impl.followingFocus) {
        impl.setReason(accessibility_texts::focusNotFollowed(
            QString::fromUtf8(error ? error->message : "unknown error")));
        if (error)
            g_error_free(error);
    }
    // Without these events a window that tells its activation only by them (see describeWindow)
    // stays one whose state is not known, as before.
    atspi_event_listener_register(impl.listener, "object:state-changed:active", nullptr);
    impl.setReason({});
    impl.ready = true;
    return true;
}

AccessibleElementPtr AtspiAccessibilityService::focusedElement()
{
    if (!startSoon())
        return nullptr;
    return impl_->bus->ask([this] { return focusedElementOnQueue(); });
}

AccessibleElementPtr AtspiAccessibilityService::focusedElementOnQueue()
{
    Impl& impl = *impl_;
    // The application that had the focus does not answer: where the focus is cannot be told.
    if (impl.focused && impl.silent->contains(impl.focused.get())) {
        ++unansweredHere;
        return nullptr;
    }
    const auto stillThere = [&impl] {
        return impl.silent->timed(
            impl.focused.get(), [&impl] { return stillFocusedAndShown(impl.focused.get(), *impl.activations); },
            [](bool shown) { return !shown; });
    };
    if (impl.focused && stillThere()) {
        // Its window's states are asked of the same application: one that let this go unanswered
        // for the whole time-out is silent like any other.
        std::optional<AccessibleWindow> window;
        const bool inActive = impl.silent->timed(
            impl.focused.get(), [&impl, &window] { return Impl::inActiveWindow(impl.focused.get(), *impl.activations, window); },
            [](bool) { return true; });
        if (inActive) {
            impl.focusedWindowAway = false;
            return impl.element(impl.focused.get(), std::move(window));
        }
        // Its window is not the active one: the keys go elsewhere, to another application's
        // active window or to one outside the bus. The element is kept: an application whose
        // window comes back to the front need not say again which of its elements has the focus.
        if (!std::exchange(impl.focusedWindowAway, true))
            ++impl.focusChanges;
        auto found = impl.searchFocused();
        if (!found || found.get() == impl.focused.get())
            return nullptr;
        ++impl.focusChanges;
        impl.focused = std::move(found);
        impl.focusedWindowAway = false;
        return impl.element(impl.focused.get());
    }
    // The element that had the focus is gone or hidden without having said so (a closed window),
    // or another is found where none was known: the focus moved.
    if (impl.focused)
        ++impl.focusChanges;
    impl.focused.reset();
    impl.focusedWindowAway = false;
    auto found = impl.searchFocused();
    if (!found)
        return nullptr;
    ++impl.focusChanges;
    impl.focused = std::move(found);
    return impl.element(impl.focused.get());
}

std::vector<AccessibleElementPtr> AtspiAccessibilityService::activeWindows()
{
    if (!startSoon())
        return {};
    return impl_->bus->ask([this] {
        std::vector<AccessibleElementPtr> windows;
        for (const GRef<AtspiAccessible>& window : impl_->activeTopLevels())
            windows.push_back(impl_->element(window.get()));
        return windows;
    });
}

quint64 AtspiAccessibilityService::unansweredQuestions()
{
    return unansweredHere;
}

std::optional<quint64> AtspiAccessibilityService::focusChanges()
{
    if (!startSoon() || !impl_->followingFocus)
        return std::nullopt;
    return impl_->focusChanges.load();
}

QString AtspiAccessibilityService::unavailableReason() const
{
    const std::lock_guard lock(impl_->reasonMutex);
    return impl_->reason;
}

}  // namespace murmo
