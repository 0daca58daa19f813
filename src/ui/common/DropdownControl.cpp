#include "ui/common/DropdownControl.h"

#include "ui/common/AccessibleItems.h"
#include "ui/common/AccessibleStateChange.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlEngine>
#include <QQuickWindow>

namespace murmo {
namespace {

// What the control draws (the chosen title, the chevron) is told by its name; the open menu is a
// list of its own in the window's overlay.
class ControlAccessible : public ItemAccessible {
public:
    explicit ControlAccessible(DropdownControl* control) : ItemAccessible(control) {}

    DropdownControl* control() const { return static_cast<DropdownControl*>(object()); }

    QAccessible::Role role() const override { return QAccessible::ComboBox; }

    QString text(QAccessible::Text type) const override
    {
        // Nothing chosen (no microphone at all): the control still has a name.
        if (type == QAccessible::Name)
            return control()->value().isEmpty() ? control()->label() : control()->value();
        if (type == QAccessible::Value)
            return control()->value();
        return {};
    }

    QAccessible::State state() const override
    {
        // Scrolled out of its pane, it is not showing, though its window is.
        QAccessible::State state = ItemAccessible::state();
        const DropdownControl* item = control();
        state.expandable = true;
        state.expanded = item->isExpanded();
        state.collapsed = !item->isExpanded();
        state.hasPopup = true;
        return state;
    }

    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> out;
        if ((match & QAccessible::Label) && !control()->label().isEmpty()) {
            if (QAccessibleInterface* label = QAccessible::queryAccessibleInterface(control()->labelObject()))
                out.append({label, QAccessible::Label});
        }
        return out;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            emit control()->pressRequested();
    }
};

// The control's label: read through the relation, not shown in the tree on its own.
class LabelAccessible : public QAccessibleObject {
public:
    LabelAccessible(QObject* label, DropdownControl* control) : QAccessibleObject(label), control_(control) {}

    QWindow* window() const override { return control_->window(); }
    QAccessibleInterface* parent() const override { return accessibleAbove(*control_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QRect rect() const override { return screenRectOf(*control_); }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QString text(QAccessible::Text type) const override { return type == QAccessible::Name ? control_->label() : QString(); }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QAccessible::State shown = itemState(*control_);
        state.invisible = shown.invisible;
        state.offscreen = shown.offscreen;
        return state;
    }

    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> out;
        if (match & QAccessible::Labelled) {
            if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control_))
                out.append({face, QAccessible::Labelled});
        }
        return out;
    }

private:
    DropdownControl* control_;
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (className == QLatin1String(DropdownControl::staticMetaObject.className()))
        return new ControlAccessible(static_cast<DropdownControl*>(object));
    if (className == QLatin1String("QObject")) {
        auto* control = qobject_cast<DropdownControl*>(object->parent());
        if (control && control->labelObject() == object)
            return new LabelAccessible(object, control);
    }
    return nullptr;
}

}  // namespace

DropdownControl::DropdownControl(QQuickItem* parent) : QQuickItem(parent), labelObject_(new QObject(this))
{
    setFlag(ItemIsFocusScope);
    // Here, not in QML: an item type of another module sees none of Qt Quick's later members.
    setActiveFocusOnTab(true);
}

DropdownControl::~DropdownControl() = default;

void DropdownControl::registerType()
{
    static const bool registered = [] {
        qmlRegisterType<DropdownControl>("Murmo.Controls", 1, 0, "DropdownControl");
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(registered);
}

void DropdownControl::setLabel(const QString& label)
{
    if (label == label_)
        return;
    label_ = label;
    emit labelChanged();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(labelObject_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void DropdownControl::setValue(const QString& value)
{
    if (value == value_)
        return;
    value_ = value;
    emit valueChanged();
    // The value is the name on AT-SPI, and Qt 6.4's bridge tells a value change only of what
    // has a numeric value: the name change is what a screen reader hears.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, value_);
        QAccessible::updateAccessibility(&changed);
        QAccessibleEvent renamed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

void DropdownControl::setExpanded(bool expanded)
{
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    emit expandedChanged();
    tellExpandedChange(this, expanded_);
}

}  // namespace murmo
