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

void collect(AtspiAccessible* node, QStringList& out, int depth)
{
    // Bounded: a window's tree is a few hundred objects deep at most.
    if (!node || depth > 60)
        return;
    if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
        if (*name)
            out << QString::fromUtf8(name);
        g_free(name);
    }
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        collect(child, out, depth + 1);
        release(child);
    }
}

}  // namespace

QStringList accessibleTexts(qint64 pid)
{
    static const bool ready = atspi_init() >= 0;
    if (!ready)
        return {};
    QStringList out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint apps = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    for (gint i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid))
            collect(app, out, 0);
        release(app);
    }
    release(desktop);
    return out;
}

}  // namespace murmo::test
