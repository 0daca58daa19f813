#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The D-Bus structures of the StatusNotifierItem and com.canonical.dbusmenu interfaces, with
// their marshalling. registerStatusAreaTypes() must run before any of them crosses the bus.
namespace murmo::statusarea {

// One image of an icon: width, height and ARGB32 pixels in network byte order, "(iiay)".
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using IconPixmapList = QList<IconPixmap>;

// The item's tooltip, "(sa(iiay)ss)": icon name, icon images, title, description.
struct ToolTip {
    QString iconName;
    IconPixmapList icon;
    QString title;
    QString description;
};

// A menu entry with its children, as GetLayout returns it, "(ia{sv}av)".
struct MenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

// An entry's properties, "(ia{sv})", and the property names it lost, "(ias)".
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;
struct MenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};
using MenuItemRemovedPropertiesList = QList<MenuItemRemovedProperties>;

// One event of EventGroup, "(isvu)".
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

void registerStatusAreaTypes();

QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& value);
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayoutItem& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayoutItem& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemRemovedProperties& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemRemovedProperties& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& value);

}  // namespace murmo::statusarea

Q_DECLARE_METATYPE(murmo::statusarea::IconPixmap)
Q_DECLARE_METATYPE(murmo::statusarea::ToolTip)
Q_DECLARE_METATYPE(murmo::statusarea::MenuLayoutItem)
Q_DECLARE_METATYPE(murmo::statusarea::MenuItemProperties)
Q_DECLARE_METATYPE(murmo::statusarea::MenuItemRemovedProperties)
Q_DECLARE_METATYPE(murmo::statusarea::MenuEvent)
