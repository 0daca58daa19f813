// GLib's headers use "signals" as a name; include them before Qt defines it as a keyword.
#include <atspi/atspi.h>

#include "AccessibleTexts.h"

#include <functional>

namespace murmo::test {

namespace {

template <typename T>
void release(T* object)
{
    if (object)
        g_object_unref(object);
}

// Visits `node` and its descendants depth first until `visit` returns true; whether it did.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*, const QString&)>& visit, int depth)
{
    // Bounded: a window's tree is a few hundred objects deep at most.
    if (!node || depth > 60)
        return false;
    QString text;
    if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
        text = QString::fromUtf8(name);
        g_free(name);
    }
    if (visit(node, text))
        return true;
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        const bool found = walk(child, visit, depth + 1);
        release(child);
        if (found)
            return true;
    }
    return false;
}

// Walks the accessible objects of the process with `pid`.
void walkProcess(qint64 pid, const std::function<bool(AtspiAccessible*, const QString&)>& visit)
{
    static const bool ready = atspi_init() >= 0;
    if (!ready)
        return;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint apps = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    bool found = false;
    for (gint i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid))
            found = walk(app, visit, 0);
        release(app);
    }
    release(desktop);
}

}  // namespace

QStringList accessibleTexts(qint64 pid)
{
    QStringList out;
    walkProcess(pid, [&](AtspiAccessible*, const QString& name) {
        if (!name.isEmpty())
            out << name;
        return false;
    });
    return out;
}

QStringList showingAccessibleTexts(qint64 pid)
{
    QStringList out;
    walkProcess(pid, [&](AtspiAccessible* node, const QString& name) {
        if (name.isEmpty())
            return false;
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        if (states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING))
            out << name;
        release(states);
        return false;
    });
    return out;
}

std::optional<QRect> accessibleBounds(qint64 pid, const QString& name)
{
    std::optional<QRect> bounds;
    walkProcess(pid, [&](AtspiAccessible* node, const QString& text) {
        if (text != name)
            return false;
        AtspiComponent* component = atspi_accessible_get_component_iface(node);
        if (!component)
            return false;
        if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            if (rect->width > 0 && rect->height > 0)
                bounds = QRect(rect->x, rect->y, rect->width, rect->height);
            g_free(rect);
        }
        release(component);
        return bounds.has_value();
    });
    return bounds;
}

}  // namespace murmo::test
