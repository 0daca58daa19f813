#pragma once

#include "core/Scheduler.h"
#include "platform/statusarea/StatusAreaTypes.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QMenu;

namespace murmo::statusarea {

class DBusMenuExporter;

// The application's item in a panel's status area, as the StatusNotifierItem protocol has it: the
// item and its menu (DBusMenuExporter) are on the session bus from the start, and the item is
// registered with the panel's StatusNotifierWatcher whenever one is there. It follows the
// watcher's name, so a panel that starts after the application (a login race) or restarts gets
// the item again, and it says when a host (the panel drawing the items) is there. A watcher may
// take its name a moment before it answers (a panel still starting): a registration it refuses is
// asked again after a short, growing pause, a bounded number of times, and again whenever the
// watcher shows a sign of life (a host or another item registering). Every call to the watcher
// is asynchronous: a panel that hangs never holds up the application. Main thread.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    struct Handlers {
        // A plain click on the item.
        std::function<void()> activate;
        // The panel opens and closes the item's menu.
        std::function<void()> menuOpened;
        std::function<void()> menuClosed;
    };

    // A refused registration is asked again after this pause, doubled each time, at most
    // `registrationRetries` times; after that only a sign of life from the watcher asks again.
    static constexpr double firstRetryDelay = 0.5;
    static constexpr int registrationRetries = 6;

    // `id` names the application ("com.murmo.Murmo"); `title` is the item's readable name; the
    // pauses between registrations run on `main`.
    StatusNotifierItem(Scheduler& main, QDBusConnection bus, QString id, QString title, QMenu& menu,
                       Handlers handlers, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // The item and its menu are on the bus (false without a session bus).
    bool isExported() const { return exported_; }
    // A watcher took the item and says a host draws it: the user sees it.
    bool isShown() const { return registered_ && hostRegistered_; }
    QString serviceName() const { return serviceName_; }

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& title, const QString& description);

    // What the bus object reads.
    QString title() const { return title_; }
    QString id() const { return id_; }
    IconPixmapList iconPixmaps() const { return iconPixmaps_; }
    ToolTip toolTip() const { return toolTip_; }
    void activate();

signals:
    void shownChanged(bool shown);
    // For the bus object: tell the panel to read the icon or the tooltip again.
    void iconChanged();
    void toolTipChanged();

private slots:
    // The watcher says a host came or went, or another item registered: it is alive.
    void watcherSignalSlot();

private:
    void watcherOwnerChanged(const QString& owner);
    void registerWithWatcher();
    void registrationFailed(const QString& reason);
    void readHostRegistered();
    void setRegistered(bool registered, bool hostRegistered);

    Scheduler& main_;
    QDBusConnection bus_;
    QString id_;
    QString title_;
    Handlers handlers_;
    QString serviceName_;
    std::unique_ptr<DBusMenuExporter> menu_;
    std::unique_ptr<QObject> object_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool exported_ = false;
    bool registered_ = false;
    bool hostRegistered_ = false;
    // A registration is asked and not yet answered.
    bool registering_ = false;
    // Refusals since the last registration or sign of life; the next pause follows from it.
    int refusals_ = 0;
    DelayedWork retry_;
    // Each watcher that appears gets a new number; answers meant for an earlier one are dropped.
    quint64 watcherGeneration_ = 0;
    qint64 iconKey_ = 0;
    IconPixmapList iconPixmaps_;
    ToolTip toolTip_;
};

// The icon's images as the protocol carries them (ARGB32, network byte order), at the sizes
// panels draw.
IconPixmapList toIconPixmaps(const QIcon& icon);

}  // namespace murmo::statusarea
