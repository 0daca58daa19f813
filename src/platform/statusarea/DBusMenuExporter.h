#pragma once

#include "platform/statusarea/StatusAreaTypes.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace murmo::statusarea {

// Offers a QMenu to a panel as com.canonical.dbusmenu, the menu of a StatusNotifierItem: the
// panel draws the menu itself, asks for its entries and sends back the user's choices. Every
// change of an entry (text, enabled, checked, entries added or removed, in submenus too) reaches
// the panel at once, also while the menu is open. Panels draw no tooltips in these menus, so an
// entry that is disabled for a reason carries the reason in its label. Main thread only.
class DBusMenuExporter : public QObject {
    Q_OBJECT
public:
    // The dynamic property of a QAction whose value is read to the user by a screen reader in
    // place of the label ("accessible-desc").
    static constexpr const char* accessibleDescriptionProperty = "murmoAccessibleDescription";

    struct Handlers {
        // The panel opens the top menu (before it draws it) and closes it.
        std::function<void()> opened;
        std::function<void()> closed;
    };

    DBusMenuExporter(QDBusConnection bus, QString path, QMenu& menu, Handlers handlers, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    QString path() const { return path_; }
    bool isExported() const { return exported_; }

    // The entry a QAction is, as a panel reads it (the label, the state, the kind).
    static QVariantMap entryProperties(const QAction& action);
    // A QMenu text as a dbusmenu label: "&" mnemonics become "_", and a hint after a tab (a
    // shortcut column in Qt's own menus) goes in parentheses, as panels show the tab itself.
    static QString label(const QString& text);

    // The D-Bus interface, called by the exported object.
    uint layout(int parentId, int depth, const QStringList& names, MenuLayoutItem& out);
    MenuItemPropertiesList groupProperties(const QList<int>& ids, const QStringList& names);
    QVariant property(int id, const QString& name);
    bool handleEvent(int id, const QString& eventId);
    bool aboutToShow(int id);
    uint revision() const { return revision_; }

signals:
    void layoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int idFor(QAction* action);
    QAction* actionFor(int id) const;
    void watch(QMenu* menu);
    MenuLayoutItem node(int id, QMenu* menu, int depth, const QStringList& names);
    void markChanged();
    void publishChanges();

    QDBusConnection bus_;
    QString path_;
    QPointer<QMenu> menu_;
    Handlers handlers_;
    std::unique_ptr<QObject> object_;
    bool exported_ = false;
    QHash<QAction*, int> ids_;
    QHash<int, QPointer<QAction>> actions_;
    int nextId_ = 1;
    uint revision_ = 1;
    bool changed_ = false;
    bool open_ = false;
};

}  // namespace murmo::statusarea
