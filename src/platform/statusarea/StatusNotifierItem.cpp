#include "platform/statusarea/StatusNotifierItem.h"

#include "core/Diagnostics.h"
#include "platform/statusarea/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QtEndian>

#include <atomic>

namespace murmo::statusarea {
namespace {

const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr const char* kType = "StatusNotifierItem";

// The object on the bus: org.kde.StatusNotifierItem. It only forwards to the item.
class StatusNotifierItemObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(murmo::statusarea::IconPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(murmo::statusarea::IconPixmapList OverlayIconPixmap READ none)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(murmo::statusarea::IconPixmapList AttentionIconPixmap READ none)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(murmo::statusarea::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    explicit StatusNotifierItemObject(StatusNotifierItem& item) : item_(item)
    {
        connect(&item_, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemObject::NewIcon);
        connect(&item_, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemObject::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_.id(); }
    QString title() const { return item_.title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    IconPixmapList iconPixmap() const { return item_.iconPixmaps(); }
    IconPixmapList none() const { return {}; }
    ToolTip toolTip() const { return item_.toolTip(); }
    // A plain click shows the window; the menu opens with the other button.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(StatusNotifierItem::menuPath)); }

public slots:
    void Activate(int, int) { item_.activate(); }
    // Panels open the exported menu themselves.
    void ContextMenu(int, int) {}
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem& item_;
};

QString uniqueServiceName()
{
    static std::atomic<int> instance{0};
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instance);
}

}  // namespace

IconPixmapList toIconPixmaps(const QIcon& icon)
{
    IconPixmapList list;
    for (int side : {16, 22, 32, 44}) {
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        IconPixmap pixmap{image.width(), image.height(), {}};
        pixmap.pixels.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        list.append(pixmap);
    }
    return list;
}

StatusNotifierItem::StatusNotifierItem(Scheduler& main, QDBusConnection bus, QString id, QString title, QMenu& menu,
                                       Handlers handlers, QObject* parent)
    : QObject(parent), main_(main), bus_(std::move(bus)), id_(std::move(id)), title_(std::move(title)),
      handlers_(std::move(handlers)), serviceName_(uniqueServiceName())
{
    registerStatusAreaTypes();
    toolTip_.title = title_;
    menu_ = std::make_unique<DBusMenuExporter>(bus_, QString::fromLatin1(menuPath), menu,
                                               DBusMenuExporter::Handlers{handlers_.menuOpened, handlers_.menuClosed});
    object_ = std::make_unique<StatusNotifierItemObject>(*this);
    if (!bus_.isConnected() || !menu_->isExported())
        return;
    exported_ = bus_.registerObject(QString::fromLatin1(itemPath), object_.get(),
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                        | QDBusConnection::ExportAllProperties)
        && bus_.registerService(serviceName_);
    if (!exported_)
        return;

    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { watcherOwnerChanged(owner); });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered",
                               "StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"})
        bus_.connect(QString::fromLatin1(watcherService), watcherPath, watcherInterface, QString::fromLatin1(signal),
                     this, SLOT(watcherSignalSlot()));
    // A watcher already there is asked at once, without waiting for the bus's answer here.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << QString::fromLatin1(watcherService);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QString> owner = *call;
        if (owner.isValid() && !owner.value().isEmpty() && watcherGeneration_ == 0)
            watcherOwnerChanged(owner.value());
    });
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (exported_) {
        bus_.unregisterService(serviceName_);
        bus_.unregisterObject(QString::fromLatin1(itemPath));
    }
}

void StatusNotifierItem::watcherOwnerChanged(const QString& owner)
{
    ++watcherGeneration_;
    registering_ = false;
    refusals_ = 0;
    retry_.cancel();
    if (owner.isEmpty()) {
        setRegistered(false, false);
        return;
    }
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    retry_.cancel();
    registering_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), watcherPath, watcherInterface,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation = watcherGeneration_](QDBusPendingCallWatcher* reply) {
                reply->deleteLater();
                if (generation != watcherGeneration_)
                    return;
                registering_ = false;
                if (reply->isError()) {
                    registrationFailed(reply->error().name() + QStringLiteral(": ") + reply->error().message());
                    return;
                }
                if (refusals_ > 0)
                    diag::line("🔧", kType,
                               QStringLiteral("Status item registered with the panel after %1 failed attempts")
                                   .arg(refusals_));
                refusals_ = 0;
                registered_ = true;
                readHostRegistered();
            });
}

void StatusNotifierItem::registrationFailed(const QString& reason)
{
    setRegistered(false, false);
    ++refusals_;
    if (refusals_ > registrationRetries) {
        diag::line("⚠️", kType,
                   QStringLiteral("The status item could not be registered with the panel (%1); it is offered again "
                                  "when the panel next shows a sign of life")
                       .arg(reason));
        return;
    }
    const double delay = firstRetryDelay * double(1 << (refusals_ - 1));
    diag::line("⚠️", kType,
               QStringLiteral("The status item could not be registered with the panel (%1); asking again in %2 s")
                   .arg(reason)
                   .arg(delay));
    retry_ = main_.postAfter(seconds(delay), [this] { registerWithWatcher(); });
}

void StatusNotifierItem::watcherSignalSlot()
{
    if (registered_) {
        readHostRegistered();
        return;
    }
    // A watcher that sends signals serves its object: an item it refused, or one whose pauses
    // ran out, asks again now, with a fresh series of pauses.
    if (registering_)
        return;
    refusals_ = 0;
    registerWithWatcher();
}

void StatusNotifierItem::readHostRegistered()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), watcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation = watcherGeneration_](QDBusPendingCallWatcher* reply) {
                reply->deleteLater();
                if (generation != watcherGeneration_)
                    return;
                const QDBusPendingReply<QDBusVariant> host = *reply;
                // A watcher that cannot say is taken at its word that it has a host.
                setRegistered(registered_, host.isError() || host.value().variant().toBool());
            });
}

void StatusNotifierItem::setRegistered(bool registered, bool hostRegistered)
{
    const bool was = isShown();
    registered_ = registered;
    hostRegistered_ = hostRegistered;
    if (isShown() != was)
        emit shownChanged(isShown());
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    if (icon.cacheKey() == iconKey_)
        return;
    iconKey_ = icon.cacheKey();
    iconPixmaps_ = toIconPixmaps(icon);
    emit iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& description)
{
    if (toolTip_.title == title && toolTip_.description == description)
        return;
    toolTip_.title = title;
    toolTip_.description = description;
    emit toolTipChanged();
}

void StatusNotifierItem::activate()
{
    if (handlers_.activate)
        handlers_.activate();
}

}  // namespace murmo::statusarea

#include "StatusNotifierItem.moc"
