#include "platform/portal/PortalShortcut.h"

#include <QDBusMetaType>

QDBusArgument& operator<<(QDBusArgument& argument, const murmo::portal::PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, murmo::portal::PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace murmo::portal {

void registerShortcutTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        return true;
    }();
    (void)registered;
}

PortalShortcutList shortcutsFrom(const QVariant& value)
{
    registerShortcutTypes();
    if (value.userType() == qMetaTypeId<PortalShortcutList>())
        return value.value<PortalShortcutList>();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    PortalShortcutList list;
    value.value<QDBusArgument>() >> list;
    return list;
}

}  // namespace murmo::portal
