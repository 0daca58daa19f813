#include "ui/common/AccessibleItems.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QVariant>

#include <algorithm>

namespace murmo {

QRect screenRectOf(const QQuickItem& item, const QRectF& part)
{
    const QQuickWindow* window = item.window();
    if (!window)
        return {};
    const QRectF scene = item.mapRectToScene(part);
    return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

QRect screenRectOf(const QQuickItem& item) { return screenRectOf(item, QRectF(0, 0, item.width(), item.height())); }

QAccessibleInterface* accessibleAbove(const QQuickItem& item)
{
    QQuickWindow* window = item.window();
    for (QQuickItem* at = item.parentItem(); at; at = at->parentItem()) {
        if (window && at == window->contentItem())
            break;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(at);
        QAccessibleInterface* above = face ? face->parent() : nullptr;
        if (above && above->indexOfChild(face) >= 0)
            return face;
    }
    return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
}

QObject* accessibleAttached(const QQuickItem& item)
{
    for (QObject* child : item.children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

QVariant attachedAccessible(const QQuickItem& item, const char* property)
{
    const QObject* attached = accessibleAttached(item);
    return attached ? attached->property(property) : QVariant();
}

QAccessible::State itemState(const QQuickItem& item)
{
    QAccessible::State state;
    const QQuickWindow* window = item.window();
    state.invisible = !window || !window->isVisible() || !item.isVisible() || qFuzzyIsNull(item.opacity());
    state.offscreen = state.invisible || scrolledOutOfView(item);
    state.focusable = item.activeFocusOnTab();
    state.focused = item.hasActiveFocus();
    state.disabled = !item.isEnabled();
    return state;
}

bool scrolledOutOfView(const QQuickItem& item)
{
    const QQuickWindow* window = item.window();
    if (!window)
        return true;
    // An item without a size of its own (a row that only holds others) is judged by its place.
    const QRectF own(0, 0, std::max<qreal>(item.width(), 1), std::max<qreal>(item.height(), 1));
    QRectF shown = item.mapRectToScene(own) & QRectF(QPointF(), QSizeF(window->size()));
    for (const QQuickItem* at = item.parentItem(); at && !shown.isEmpty(); at = at->parentItem()) {
        if (at->clip())
            shown &= at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
    }
    return shown.isEmpty();
}

ItemAccessible::ItemAccessible(QQuickItem* item) : QAccessibleObject(item) {}

QQuickItem* ItemAccessible::item() const { return static_cast<QQuickItem*>(object()); }

void* ItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return QAccessibleObject::interface_cast(type);
}

QWindow* ItemAccessible::window() const { return item()->window(); }

QAccessibleInterface* ItemAccessible::parent() const { return accessibleAbove(*item()); }

QRect ItemAccessible::rect() const { return screenRectOf(*item()); }

QString ItemAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name: return attachedAccessible(*item(), "name").toString();
    case QAccessible::Description: return attachedAccessible(*item(), "description").toString();
    default: return {};
    }
}

QAccessible::State ItemAccessible::state() const { return itemState(*item()); }

}  // namespace murmo
