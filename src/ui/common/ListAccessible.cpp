#include "ui/common/ListAccessible.h"

#include "ui/common/AccessibleItems.h"

#include <QAccessible>
#include <QQuickItem>

#include <algorithm>

namespace murmo {
namespace {

// The rows of `item` a screen reader knows: the accessible items below it, each with what it
// holds (a row's own texts are its own business).
void collectRows(QQuickItem* item, QList<QQuickItem*>& rows)
{
    for (QQuickItem* child : item->childItems()) {
        // What QML left out (a scroll bar) is no row, and holds none.
        if (attachedAccessible(*child, "ignored").toBool())
            continue;
        if (QAccessible::queryAccessibleInterface(child))
            rows << child;
        else
            collectRows(child, rows);
    }
}

// A list view as Qt Quick shows any other list to assistive tools, with its rows in the order of
// the screen.
class ListAccessible : public ItemAccessible {
public:
    explicit ListAccessible(QQuickItem* list) : ItemAccessible(list) {}

    int childCount() const override { return int(rows().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QQuickItem*> all = rows();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* face) const override
    {
        auto* row = face ? qobject_cast<QQuickItem*>(face->object()) : nullptr;
        return row ? int(rows().indexOf(row)) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!rect().contains(x, y))
            return nullptr;
        for (QQuickItem* row : rows()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row);
            if (face && !face->state().invisible && face->rect().contains(x, y))
                return face;
        }
        return nullptr;
    }

    QAccessible::Role role() const override
    {
        const auto role = QAccessible::Role(attachedAccessible(*item(), "role").toInt());
        return role == QAccessible::NoRole ? QAccessible::List : role;
    }
    QStringList actionNames() const override
    {
        return item()->activeFocusOnTab() ? QStringList{setFocusAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (name == setFocusAction() && item()->activeFocusOnTab())
            item()->forceActiveFocus(Qt::OtherFocusReason);
    }

private:
    // Top to bottom, then left to right, as drawn; rows scrolled out of view keep their place.
    QList<QQuickItem*> rows() const
    {
        QList<QQuickItem*> all;
        collectRows(item(), all);
        std::stable_sort(all.begin(), all.end(), [](const QQuickItem* a, const QQuickItem* b) {
            const QPointF at = a->mapToScene(QPointF());
            const QPointF bt = b->mapToScene(QPointF());
            return at.y() != bt.y() ? at.y() < bt.y() : at.x() < bt.x();
        });
        return all;
    }
};

QAccessibleInterface* listFactory(const QString&, QObject* object)
{
    // By inheritance, not by the class name asked: a list view with properties of its own is of
    // a class QML made for it.
    if (!object || !object->inherits("QQuickListView"))
        return nullptr;
    // Accessible once QML gave it an `Accessible` (whose role comes a moment later: Qt Quick asks
    // for the list's interface as that object is made).
    auto* list = static_cast<QQuickItem*>(object);
    return attachedAccessible(*list, "role").isValid() ? new ListAccessible(list) : nullptr;
}

}  // namespace

void readListsInScreenOrder()
{
    static const bool installed = [] {
        QAccessible::installFactory(listFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace murmo
