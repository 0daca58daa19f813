#include "shell/SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QVariantList>

namespace murmo {
namespace {

// The freedesktop application interface: what desktops and launchers call on a
// D-Bus-activatable application.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

public slots:
    void Activate(const QVariantMap& platformData) { emit owner_->activationRequested(platformData); }
    // Murmo opens no files: a file handed to it only brings it forward.
    void Open(const QStringList&, const QVariantMap& platformData) { emit owner_->activationRequested(platformData); }
    void ActivateAction(const QString& action, const QVariantList&, const QVariantMap& platformData)
    {
        emit owner_->actionRequested(action, platformData);
    }

private:
    SingleInstance* owner_;
};

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance()
{
    if (ownsName_)
        bus_.unregisterService(serviceName);
    if (registeredObject_)
        bus_.unregisterObject(objectPath);
}

SingleInstance::Role SingleInstance::claim()
{
    if (!bus_.isConnected() || !bus_.interface()) {
        problem_ = bus_.lastError().message();
        if (problem_.isEmpty())
            problem_ = QStringLiteral("no session bus");
        return Role::unguarded;
    }
    // The object is there before the name, so an activation sent the moment the name appears
    // is answered.
    registeredObject_ = bus_.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        problem_ = reply.error().message();
        return Role::unguarded;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        ownsName_ = true;
        return Role::primary;
    }
    if (registeredObject_) {
        bus_.unregisterObject(objectPath);
        registeredObject_ = false;
    }
    return Role::secondary;
}

SingleInstance::Activation SingleInstance::activatePrimary(const QVariantMap& platformData, QString* error,
                                                           std::chrono::milliseconds patience) const
{
    // Watched before the owner is looked up, so an end between the two is not missed.
    QDBusServiceWatcher watcher(serviceName, bus_, QDBusServiceWatcher::WatchForOwnerChange);
    const QDBusReply<QString> owner = bus_.interface()->serviceOwner(serviceName);
    if (!owner.isValid())
        return Activation::ownerGone;
    // Sent to that process itself: a launch that takes the name meanwhile is not asked instead.
    QDBusMessage call = QDBusMessage::createMethodCall(owner.value(), objectPath, applicationInterface,
                                                       QStringLiteral("Activate"));
    call << platformData;
    QDBusPendingCallWatcher pending(bus_.asyncCall(call, static_cast<int>(patience.count())));
    QEventLoop loop;
    bool ownerChanged = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop,
                     [&](const QString&, const QString& oldOwner, const QString&) {
                         if (oldOwner == owner.value()) {
                             ownerChanged = true;
                             loop.quit();
                         }
                     });
    QObject::connect(&pending, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!pending.isFinished())
        loop.exec();
    if (pending.isFinished() && pending.reply().type() == QDBusMessage::ReplyMessage)
        return Activation::answered;
    // A process that ends with the request unanswered makes the bus answer with an error, which
    // may come before the word that the name has gone: the bus is asked who owns it now.
    const QDBusReply<QString> now = bus_.interface()->serviceOwner(serviceName);
    if (ownerChanged || !now.isValid() || now.value() != owner.value())
        return Activation::ownerGone;
    if (error)
        *error = pending.reply().errorMessage();
    return Activation::failed;
}

bool SingleInstance::isOnThisBus(qint64 pid) const
{
    if (pid <= 0 || !bus_.isConnected() || !bus_.interface())
        return false;
    const QDBusReply<QStringList> names = bus_.interface()->registeredServiceNames();
    if (!names.isValid())
        return false;
    // Every connection has a unique name (":1.42"); well-known names only repeat them.
    for (const QString& name : names.value()) {
        if (!name.startsWith(QLatin1Char(':')))
            continue;
        const QDBusReply<uint> connectionPid = bus_.interface()->servicePid(name);
        if (connectionPid.isValid() && qint64(connectionPid.value()) == pid)
            return true;
    }
    return false;
}

QVariantMap SingleInstance::launchPlatformData()
{
    QVariantMap data;
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), startupId);
    return data;
}

QByteArray SingleInstance::startupId(const QVariantMap& platformData)
{
    return platformData.value(QStringLiteral("desktop-startup-id")).toString().toUtf8();
}

}  // namespace murmo

#include "SingleInstance.moc"
