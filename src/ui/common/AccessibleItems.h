#pragma once

#include <QAccessible>
#include <QAccessibleObject>
#include <QRect>
#include <QString>
#include <QVariant>

class QQuickItem;
class QRectF;

namespace murmo {

// What the accessible objects this program makes for Qt Quick items of its own share with the
// ones Qt Quick makes. Main thread only.

// Where `part` of `item` (in the item's coordinates) is on the screen, in Qt's screen units.
QRect screenRectOf(const QQuickItem& item, const QRectF& part);
QRect screenRectOf(const QQuickItem& item);

// The accessible object above `item`: its nearest ancestor the tree shows (Qt Quick leaves out
// items without an accessible role, and tells which only to itself: an ancestor shows when the
// object above it counts it among its children), else its window.
QAccessibleInterface* accessibleAbove(const QQuickItem& item);

// QML's `Accessible` of the item (the attached object is a child of the item), if it has one,
// and what it says: "name", "description", "role", "ignored".
QObject* accessibleAttached(const QQuickItem& item);
QVariant attachedAccessible(const QQuickItem& item, const char* property);

// What every item tells of itself: whether it shows (see scrolledOutOfView), takes the focus
// and answers input.
QAccessible::State itemState(const QQuickItem& item);

// Nothing of `item` is in view: it lies outside its window, or outside an item above it that
// clips what it holds (a scrolled pane or list). A screen reader hears such an item as not
// showing; Qt Quick only asks whether it lies within its window.
bool scrolledOutOfView(const QQuickItem& item);

// The accessible object of an item that answers for itself: in the tree where Qt Quick would put
// it, where the item is, named and described as its QML says, without children and with the
// actions a subclass names (none here).
class ItemAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ItemAccessible(QQuickItem* item);

    QQuickItem* item() const;

    void* interface_cast(QAccessible::InterfaceType type) override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QRect rect() const override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override { return {}; }
    void doAction(const QString&) override {}
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

}  // namespace murmo
