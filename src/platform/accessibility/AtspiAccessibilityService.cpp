// GLib's headers use "signals" as a name; include them before Qt defines it as a keyword.
#include <atspi/atspi.h>
#include "platform/accessibility/AccessibilityTexts.h"

#include "platform/accessibility/AtspiAccessibilityService.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>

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

QDBusInterface statusInterface()
{
    return QDBusInterface(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                          QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::sessionBus());
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
    return set && atspi_state_set_contains(set.get(), state);
}

// Whether the element that last reported the focus still has it, as its application says now: an
// application keeps the states it sent in the bus library's cache, and a window it closed
// (a portal's consent dialog) never says that its element lost the focus. An element that is gone
// reads as defunct once asked. Only this element's own cache is dropped: the bus library's
// atspi_accessible_clear_cache also walks every child it cached, without end where an
// application's tree loops (GTK 4's portal dialog does while it is built), until the stack runs out.
bool stillFocusedAndShown(AtspiAccessible* accessible)
{
    accessible->cached_properties = ATSPI_CACHE_NONE;
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
    return set && atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED) &&
           atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING) &&
           !atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT);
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

// The window as its application says now. An application does not always tell the bus that its
// window lost the activation before another became active, so the bus library's copy of the
// states may name a window active that is not: only the window's own cache is dropped (see
// stillFocusedAndShown). A window that says it is not shown says nothing to go by: GTK 4 shows a
// second window of an application as a filler that is never shown nor active.
std::optional<AccessibleWindow> describeWindow(AtspiAccessible* window)
{
    AccessibleWindow result;
    result.key = windowKeyOf(window);
    if (!result.key)
        return std::nullopt;
    window->cached_properties = ATSPI_CACHE_NONE;
    GRef<AtspiStateSet> set(atspi_accessible_get_state_set(window));
    if (!set || atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT) ||
        !atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING))
        return std::nullopt;
    result.active = atspi_state_set_contains(set.get(), ATSPI_STATE_ACTIVE);
    Err err;
    if (gchar* name = atspi_accessible_get_name(window, err.out())) {
        result.title = QString::fromUtf8(name).trimmed();
        g_free(name);
    }
    return result;
}

class AtspiElement final : public AccessibleElement {
public:
    explicit AtspiElement(AtspiAccessible* accessible) : accessible_(static_cast<AtspiAccessible*>(g_object_ref(accessible)))
    {
        Err err;
        const guint pid = atspi_accessible_get_process_id(accessible_.get(), err.out());
        if (!err.failed() && pid > 0)
            pid_ = static_cast<qint32>(pid);
        // Calling into our own process would wait on the thread that has to answer.
        own_ = pid_ && *pid_ == static_cast<qint32>(getpid());
        if (!own_) {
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
    }

    AtspiAccessible* accessible() const { return accessible_.get(); }

    std::optional<qint32> processId() override { return pid_; }
    QString applicationName() override { return applicationName_; }
    std::optional<AccessibleWindow> window() override
    {
        if (own_)
            return std::nullopt;
        GRef<AtspiAccessible> top = topLevelOf(accessible_.get());
        return top ? describeWindow(top.get()) : std::nullopt;
    }
    bool isTerminal() override { return role_ == ATSPI_ROLE_TERMINAL; }
    bool isPassword() override { return role_ == ATSPI_ROLE_PASSWORD_TEXT; }
    bool isMultiLine() override { return !own_ && hasState(accessible_.get(), ATSPI_STATE_MULTI_LINE); }

    std::optional<QString> stringValue() override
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

    bool canReplaceSelection() override { return isEditable(); }

    bool replaceSelection(const QString& text) override
    {
        const auto range = selectedRange();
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
        if (const auto before = stringValue()) {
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
            if (!expected || stringValue() != expected)
                return false;
        }
        setSelectedRange(TextRange{range->location + text.toUcs4().size(), 0});
        return true;
    }

    bool isValueSettable() override { return isEditable(); }

    bool setValue(const QString& value) override
    {
        if (own_)
            return false;
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!editable)
            return false;
        Err err;
        const bool ok = atspi_editable_text_set_text_contents(editable.get(), value.toUtf8().constData(), err.out());
        // As for an insertion: a late answer may still have changed the field.
        return (ok && !err.failed()) || stringValue() == value;
    }

    bool setSelectedRange(const TextRange& range) override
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
    std::optional<qint32> pid_;
    bool own_ = false;
    bool qtToolkit_ = false;
    QString applicationName_;
    AtspiRole role_ = ATSPI_ROLE_INVALID;
};

}  // namespace

struct AtspiAccessibilityService::Impl {
    bool started = false;
    bool failed = false;
    QString reason;
    AtspiEventListener* listener = nullptr;
    GRef<AtspiAccessible> focused;
    bool followingFocus = false;  // focus events are heard
    quint64 focusChanges = 0;
    // The focused element's window was found not to be the active one (a change already counted).
    bool focusedWindowAway = false;

    ~Impl()
    {
        if (listener) {
            atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
            g_object_unref(listener);
        }
    }

    static void onEvent(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!event->source) {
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
            if (pid == static_cast<guint>(getpid()))
                continue;
            // Windows opened or closed since the application's children were cached count too.
            app.get()->cached_properties = ATSPI_CACHE_NONE;
            const gint windows = atspi_accessible_get_child_count(app.get(), err.out());
            for (gint w = 0; w < windows; ++w) {
                GRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, err.out()));
                if (!window)
                    continue;
                if (const auto described = describeWindow(window.get()); described && described->active)
                    found.push_back(std::move(window));
            }
        }
        return found;
    }

    // The focused element of the active window of any application but ours.
    GRef<AtspiAccessible> searchFocused()
    {
        for (const GRef<AtspiAccessible>& window : activeTopLevels()) {
            int budget = 3000;
            GRef<AtspiAccessible> found(findFocused(window.get(), 0, budget));
            if (found && stillFocusedAndShown(found.get()))
                return found;
        }
        return {};
    }

    // Whether the window holding the element is still the active one; true where that cannot be
    // told. An application may keep saying that an element of a window it no longer shows in
    // front has the focus (a second window of the same program became active and has not said so
    // yet): that focus is not where keys go.
    static bool inActiveWindow(AtspiAccessible* element)
    {
        Err err;
        const guint pid = atspi_accessible_get_process_id(element, err.out());
        // Calling into our own process would wait on the thread that has to answer.
        if (err.failed() || pid == static_cast<guint>(getpid()))
            return true;
        GRef<AtspiAccessible> top = topLevelOf(element);
        const std::optional<AccessibleWindow> window = top ? describeWindow(top.get()) : std::nullopt;
        return !window || window->active;
    }
};

AtspiAccessibilityService::AtspiAccessibilityService() : impl_(std::make_unique<Impl>()) {}

AtspiAccessibilityService::~AtspiAccessibilityService() = default;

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
        start();
    return enabled;
}

bool AtspiAccessibilityService::start()
{
    if (impl_->started)
        return !impl_->failed;
    impl_->started = true;
    if (!isEnabled()) {
        impl_->started = false;  // try again once the bus is switched on
        impl_->reason = accessibility_texts::busOff();
        return false;
    }
    if (atspi_init() > 1) {
        impl_->failed = true;
        impl_->reason = accessibility_texts::busUnreachable();
        return false;
    }
    atspi_set_timeout(callTimeoutMs, 4 * callTimeoutMs);
    impl_->listener = atspi_event_listener_new(&Impl::onEvent, impl_.get(), nullptr);
    GError* error = nullptr;
    impl_->followingFocus = atspi_event_listener_register(impl_->listener, "object:state-changed:focused", &error);
    if (!impl_->followingFocus) {
        impl_->reason = accessibility_texts::focusNotFollowed(
            QString::fromUtf8(error ? error->message : "unknown error"));
        if (error)
            g_error_free(error);
    }
    impl_->reason.clear();
    return true;
}

AccessibleElementPtr AtspiAccessibilityService::focusedElement()
{
    if (!start())
        return nullptr;
    if (impl_->focused && stillFocusedAndShown(impl_->focused.get())) {
        if (Impl::inActiveWindow(impl_->focused.get())) {
            impl_->focusedWindowAway = false;
            return std::make_shared<AtspiElement>(impl_->focused.get());
        }
        // Its window is not the active one: the keys go elsewhere, to another application's
        // active window or to one outside the bus. The element is kept: an application whose
        // window comes back to the front need not say again which of its elements has the focus.
        if (!std::exchange(impl_->focusedWindowAway, true))
            ++impl_->focusChanges;
        auto found = impl_->searchFocused();
        if (!found || found.get() == impl_->focused.get())
            return nullptr;
        ++impl_->focusChanges;
        impl_->focused = std::move(found);
        impl_->focusedWindowAway = false;
        return std::make_shared<AtspiElement>(impl_->focused.get());
    }
    // The element that had the focus is gone or hidden without having said so (a closed window),
    // or another is found where none was known: the focus moved.
    if (impl_->focused)
        ++impl_->focusChanges;
    impl_->focused.reset();
    impl_->focusedWindowAway = false;
    auto found = impl_->searchFocused();
    if (!found)
        return nullptr;
    ++impl_->focusChanges;
    impl_->focused = std::move(found);
    return std::make_shared<AtspiElement>(impl_->focused.get());
}

std::vector<AccessibleElementPtr> AtspiAccessibilityService::activeWindows()
{
    std::vector<AccessibleElementPtr> windows;
    if (!start())
        return windows;
    for (const GRef<AtspiAccessible>& window : impl_->activeTopLevels())
        windows.push_back(std::make_shared<AtspiElement>(window.get()));
    return windows;
}

std::optional<quint64> AtspiAccessibilityService::focusChanges()
{
    if (!start() || !impl_->followingFocus)
        return std::nullopt;
    return impl_->focusChanges;
}

QString AtspiAccessibilityService::unavailableReason() const
{
    return impl_->reason;
}

}  // namespace murmo
