#include "platform/statusarea/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <utility>

namespace murmo::statusarea {
namespace {

constexpr int rootId = 0;

// The object on the bus: com.canonical.dbusmenu, version 3. It only forwards to the exporter.
class DBusMenuObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuObject(DBusMenuExporter& exporter) : exporter_(exporter)
    {
        connect(&exporter_, &DBusMenuExporter::layoutUpdated, this, &DBusMenuObject::LayoutUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const
    {
        return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // The types are named in full: QtDBus finds them by the names written here.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   murmo::statusarea::MenuLayoutItem& layout)
    {
        return exporter_.layout(parentId, recursionDepth, propertyNames, layout);
    }
    murmo::statusarea::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
    {
        return exporter_.groupProperties(ids, propertyNames);
    }
    QDBusVariant GetProperty(int id, const QString& name) { return QDBusVariant(exporter_.property(id, name)); }
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { exporter_.handleEvent(id, eventId); }
    QList<int> EventGroup(const murmo::statusarea::MenuEventList& events)
    {
        QList<int> unknown;
        for (const MenuEvent& e : events) {
            if (!exporter_.handleEvent(e.id, e.eventId))
                unknown << e.id;
        }
        return unknown;
    }
    bool AboutToShow(int id) { return exporter_.aboutToShow(id); }
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
    {
        QList<int> needUpdate;
        for (int id : ids) {
            if (id != rootId && !exporter_.property(id, QStringLiteral("type")).isValid()
                && !exporter_.property(id, QStringLiteral("label")).isValid()) {
                idErrors << id;
                continue;
            }
            if (exporter_.aboutToShow(id))
                needUpdate << id;
        }
        return needUpdate;
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const murmo::statusarea::MenuItemPropertiesList& updatedProps,
                                const murmo::statusarea::MenuItemRemovedPropertiesList& removedProps);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter& exporter_;
};

QVariantMap filtered(const QVariantMap& properties, const QStringList& names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString& name : names) {
        if (properties.contains(name))
            kept.insert(name, properties.value(name));
    }
    return kept;
}

QByteArray iconData(const QIcon& icon)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).toImage().save(&buffer, "PNG");
    return png;
}

QString withoutMnemonic(QString text)
{
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

}  // namespace

DBusMenuExporter::DBusMenuExporter(QDBusConnection bus, QString path, QMenu& menu, Handlers handlers, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), path_(std::move(path)), menu_(&menu), handlers_(std::move(handlers))
{
    registerStatusAreaTypes();
    watch(&menu);
    object_ = std::make_unique<DBusMenuObject>(*this);
    exported_ = bus_.isConnected()
        && bus_.registerObject(path_, object_.get(),
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties);
}

DBusMenuExporter::~DBusMenuExporter()
{
    if (exported_)
        bus_.unregisterObject(path_);
}

QString DBusMenuExporter::label(const QString& text)
{
    QString title = text;
    QString hint;
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab >= 0) {
        title = text.left(tab);
        hint = text.mid(tab + 1);
    }
    // "_" marks the mnemonic in dbusmenu; a literal one is doubled.
    QString out;
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        if (c == QLatin1Char('_')) {
            out += QLatin1String("__");
        } else if (c == QLatin1Char('&') && i + 1 < title.size()) {
            ++i;
            out += title.at(i) == QLatin1Char('&') ? QStringLiteral("&") : QStringLiteral("_") + title.at(i);
        } else {
            out += c;
        }
    }
    if (!hint.isEmpty())
        out += QStringLiteral(" (") + QString(hint).replace(QLatin1Char('_'), QLatin1String("__")) + QLatin1Char(')');
    return out;
}

QVariantMap DBusMenuExporter::entryProperties(const QAction& action)
{
    QVariantMap properties;
    if (!action.isVisible())
        properties.insert(QStringLiteral("visible"), false);
    if (action.isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    QString text = label(action.text());
    // Why a disabled entry is disabled: Qt's menus show it as the tooltip, panels show no tooltip.
    const QString reason = action.toolTip();
    if (!action.isEnabled() && !reason.isEmpty() && reason != withoutMnemonic(action.text())
        && !withoutMnemonic(action.text()).contains(reason))
        text += QStringLiteral(" — ") + reason;
    properties.insert(QStringLiteral("label"), text);
    if (!action.isEnabled())
        properties.insert(QStringLiteral("enabled"), false);
    if (!action.icon().isNull())
        properties.insert(QStringLiteral("icon-data"), iconData(action.icon()));
    if (action.isCheckable()) {
        const bool radio = action.actionGroup() && action.actionGroup()->isExclusive();
        properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
    }
    if (action.menu())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    const QString accessible = action.property(accessibleDescriptionProperty).toString();
    if (!accessible.isEmpty())
        properties.insert(QStringLiteral("accessible-desc"), accessible);
    return properties;
}

int DBusMenuExporter::idFor(QAction* action)
{
    auto it = ids_.constFind(action);
    if (it != ids_.constEnd())
        return *it;
    const int id = nextId_++;
    ids_.insert(action, id);
    actions_.insert(id, action);
    // The pointer is only a key here: the action is gone when this runs.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        ids_.remove(action);
        actions_.remove(id);
    });
    return id;
}

QAction* DBusMenuExporter::actionFor(int id) const
{
    const QPointer<QAction> action = actions_.value(id);
    return action.data();
}

void DBusMenuExporter::watch(QMenu* menu)
{
    // Entries added, changed or removed arrive at the menu as action events.
    if (menu && !menu->property("murmoDBusMenuWatched").toBool()) {
        menu->setProperty("murmoDBusMenuWatched", true);
        menu->installEventFilter(this);
    }
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
        if (auto* actionEvent = static_cast<QActionEvent*>(event); actionEvent->action() && actionEvent->action()->menu())
            watch(actionEvent->action()->menu());
        markChanged();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::markChanged()
{
    if (changed_)
        return;
    changed_ = true;
    // All changes of one turn of the event loop (a rebuilt submenu) make one update.
    QTimer::singleShot(0, this, [this] { publishChanges(); });
}

void DBusMenuExporter::publishChanges()
{
    if (!changed_)
        return;
    changed_ = false;
    ++revision_;
    emit layoutUpdated(revision_, rootId);
}

MenuLayoutItem DBusMenuExporter::node(int id, QMenu* menu, int depth, const QStringList& names)
{
    MenuLayoutItem item;
    item.id = id;
    if (id == rootId) {
        item.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (QAction* action = actionFor(id)) {
        item.properties = filtered(entryProperties(*action), names);
    }
    if (!menu || depth == 0)
        return item;
    watch(menu);
    for (QAction* child : menu->actions()) {
        const int childId = idFor(child);
        item.children.append(node(childId, child->menu(), depth < 0 ? -1 : depth - 1, names));
    }
    return item;
}

uint DBusMenuExporter::layout(int parentId, int depth, const QStringList& names, MenuLayoutItem& out)
{
    QMenu* menu = nullptr;
    if (parentId == rootId) {
        menu = menu_.data();
    } else if (QAction* action = actionFor(parentId)) {
        menu = action->menu();
    }
    out = node(parentId, menu, depth, names);
    return revision_;
}

MenuItemPropertiesList DBusMenuExporter::groupProperties(const QList<int>& ids, const QStringList& names)
{
    MenuItemPropertiesList list;
    for (int id : ids) {
        if (id == rootId) {
            list.append({id, filtered({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names)});
        } else if (QAction* action = actionFor(id)) {
            list.append({id, filtered(entryProperties(*action), names)});
        }
    }
    return list;
}

QVariant DBusMenuExporter::property(int id, const QString& name)
{
    if (id == rootId)
        return name == QLatin1String("children-display") ? QVariant(QStringLiteral("submenu")) : QVariant();
    QAction* action = actionFor(id);
    return action ? entryProperties(*action).value(name) : QVariant();
}

bool DBusMenuExporter::handleEvent(int id, const QString& eventId)
{
    if (id == rootId) {
        // Panels announce an opening with AboutToShow, an "opened" event or both.
        if (eventId == QLatin1String("opened") && !open_)
            aboutToShow(rootId);
        else if (eventId == QLatin1String("closed") && std::exchange(open_, false) && handlers_.closed)
            handlers_.closed();
        return true;
    }
    QAction* action = actionFor(id);
    if (!action)
        return false;
    if (eventId == QLatin1String("clicked") && action->isEnabled() && !action->menu()) {
        // After the call has been answered: what the action does may take a while.
        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    }
    return true;
}

bool DBusMenuExporter::aboutToShow(int id)
{
    if (id != rootId)
        return false;
    open_ = true;
    if (handlers_.opened)
        handlers_.opened();
    // Whatever the menu changed on opening is in the layout the panel reads next.
    const bool changed = changed_;
    publishChanges();
    return changed;
}

}  // namespace murmo::statusarea

#include "DBusMenuExporter.moc"
