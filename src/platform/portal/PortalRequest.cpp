#include "platform/portal/PortalRequest.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <atomic>

namespace murmo::portal {

namespace {

QString requestInterface() { return QStringLiteral("org.freedesktop.portal.Request"); }

// The path the portal gives the Request of a call with this token, as its documentation fixes it:
// the caller's unique name without the colon, dots made underscores.
QString expectedRequestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

Outcome outcomeOf(uint response)
{
    switch (response) {
    case 0:
        return Outcome::granted;
    case 1:
        return Outcome::declined;
    default:
        return Outcome::ended;
    }
}

}  // namespace

// Waits for one Response, then goes.
class RequestWatcher final : public QObject {
    Q_OBJECT
public:
    RequestWatcher(QDBusConnection bus, std::function<void(const Reply&)> done, QObject* parent)
        : QObject(parent), bus_(std::move(bus)), done_(std::move(done))
    {}

    bool listen(const QString& path)
    {
        if (path == path_)
            return true;
        if (!path_.isEmpty())
            bus_.disconnect(service(), path_, requestInterface(), QStringLiteral("Response"), this,
                            SLOT(onResponse(uint, QVariantMap)));
        path_ = path;
        return bus_.connect(service(), path_, requestInterface(), QStringLiteral("Response"), this,
                            SLOT(onResponse(uint, QVariantMap)));
    }

    void finish(const Reply& reply)
    {
        if (!done_)
            return;
        auto done = std::move(done_);
        done_ = nullptr;
        bus_.disconnect(service(), path_, requestInterface(), QStringLiteral("Response"), this,
                        SLOT(onResponse(uint, QVariantMap)));
        deleteLater();
        done(reply);
    }

public slots:
    void onResponse(uint response, const QVariantMap& results) { finish(Reply{outcomeOf(response), results, {}}); }

private:
    QDBusConnection bus_;
    std::function<void(const Reply&)> done_;
    QString path_;
};

QString newToken()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("murmo%1").arg(++counter);
}

void request(const QDBusConnection& bus, const QString& interface, const QString& method,
             const QVariantList& arguments, QVariantMap options, QObject* context,
             std::function<void(const Reply&)> done)
{
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    auto* watcher = new RequestWatcher(bus, std::move(done), context);
    watcher->listen(expectedRequestPath(bus, token));

    QDBusMessage call = QDBusMessage::createMethodCall(service(), objectPath(), interface, method);
    QVariantList all = arguments;
    all << options;
    call.setArguments(all);
    // The reply only names the Request; the user may take as long as they like with the answer.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), watcher);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, watcher, [watcher](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            watcher->finish(Reply{Outcome::failed, {}, reply.error().message()});
            return;
        }
        // Portals older than the fixed request path name another one.
        watcher->listen(reply.value().path());
    });
}

QVariant property(const QDBusConnection& bus, const QString& interface, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service(), objectPath(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    // The portal answers its own properties; the time-out only covers it being started on demand.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

std::optional<uint> interfaceVersion(const QDBusConnection& bus, const QString& interface, QString* why)
{
    if (!bus.isConnected()) {
        *why = QStringLiteral("no session bus");
        return std::nullopt;
    }
    QDBusConnectionInterface* daemon = bus.interface();
    const bool running = daemon && daemon->isServiceRegistered(service()).value();
    const bool startable = daemon && daemon->activatableServiceNames().value().contains(service());
    if (!running && !startable) {
        *why = QStringLiteral("no desktop portal on the session bus");
        return std::nullopt;
    }
    const QVariant version = property(bus, interface, QStringLiteral("version"));
    if (!version.isValid()) {
        *why = QStringLiteral("the desktop portal has no %1").arg(interface);
        return std::nullopt;
    }
    return version.toUInt();
}

QString sessionHandle(const QVariantMap& results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    if (handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

}  // namespace murmo::portal

#include "PortalRequest.moc"
