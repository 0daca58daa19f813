#include "ui/common/Disclosure.h"

#include "ui/common/AccessibleItems.h"
#include "ui/common/AccessibleStateChange.h"

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QQuickItem>

namespace murmo {
namespace {

QHash<QObject*, QPointer<Disclosure>>& disclosures()
{
    static QHash<QObject*, QPointer<Disclosure>> registered;
    return registered;
}

Disclosure* disclosureOf(QObject* item)
{
    const auto found = disclosures().constFind(item);
    return found == disclosures().constEnd() ? nullptr : found->data();
}

// The button as Qt Quick shows any other push button to assistive tools, and what it shows or
// hides.
class DisclosureAccessible : public ItemAccessible {
public:
    explicit DisclosureAccessible(QQuickItem* item) : ItemAccessible(item) {}

    bool isValid() const override { return ItemAccessible::isValid() && disclosureOf(object()); }
    QAccessible::Role role() const override { return QAccessible::Button; }

    QString text(QAccessible::Text kind) const override
    {
        const QString text = ItemAccessible::text(kind);
        return kind == QAccessible::Name && text.isEmpty() ? item()->property("text").toString() : text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = ItemAccessible::state();
        const Disclosure* disclosure = disclosureOf(object());
        const bool expanded = disclosure && disclosure->isExpanded();
        state.expandable = true;
        state.expanded = expanded;
        state.collapsed = !expanded;
        return state;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override
    {
        if (name == setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
        } else if (name == pressAction()) {
            // What the QML does for a press from the bus (its `Accessible.onPressAction`).
            if (QObject* attached = accessibleAttached(*item()))
                QMetaObject::invokeMethod(attached, "pressAction");
        }
    }
};

QAccessibleInterface* disclosureFactory(const QString&, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    return item && disclosureOf(item) ? new DisclosureAccessible(item) : nullptr;
}

}  // namespace

Disclosure::Disclosure(QObject* item) : QObject(item), item_(qobject_cast<QQuickItem*>(item))
{
    if (!item_)
        return;
    disclosures().insert(item_, this);
    // An interface Qt Quick made for the button before now would go on answering for it.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item_);
    if (face && !dynamic_cast<DisclosureAccessible*>(face))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}

Disclosure::~Disclosure()
{
    if (item_)
        disclosures().remove(item_);
}

void Disclosure::registerType()
{
    static const bool registered = [] {
        qmlRegisterUncreatableType<Disclosure>("Murmo.Controls", 1, 0, "Disclosure",
                                               QStringLiteral("Disclosure is set on a button"));
        QAccessible::installFactory(disclosureFactory);
        return true;
    }();
    Q_UNUSED(registered);
}

Disclosure* Disclosure::qmlAttachedProperties(QObject* object) { return new Disclosure(object); }

void Disclosure::setExpanded(bool expanded)
{
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    emit expandedChanged();
    tellExpandedChange(item_, expanded_);
}

}  // namespace murmo
