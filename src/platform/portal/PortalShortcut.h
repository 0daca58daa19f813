#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace murmo::portal {

// One entry of the GlobalShortcuts portal's shortcut lists (D-Bus a(sa{sv})): the application's
// id for the shortcut and its properties ("description", "preferred_trigger" going out,
// "trigger_description" coming back).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

using PortalShortcutList = QList<PortalShortcut>;

// Registers the D-Bus marshalling of the list; idempotent.
void registerShortcutTypes();

// The list inside a results value (which arrives still marshalled).
PortalShortcutList shortcutsFrom(const QVariant& value);

}  // namespace murmo::portal

QDBusArgument& operator<<(QDBusArgument& argument, const murmo::portal::PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, murmo::portal::PortalShortcut& shortcut);

Q_DECLARE_METATYPE(murmo::portal::PortalShortcut)
Q_DECLARE_METATYPE(murmo::portal::PortalShortcutList)
