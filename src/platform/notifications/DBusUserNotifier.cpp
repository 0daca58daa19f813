#include "platform/notifications/UserNotifier.h"

#include "murmo/Version.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

namespace murmo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage notifyCall(const QString& title, const QString& body, uint replacesId = 0)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QString appId = QString::fromLatin1(version::kApplicationIdentifier);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), appId);
    call << QString::fromLatin1(version::kApplicationName) << replacesId << appId << title << body << QStringList()
         << hints << int(-1);
    return call;
}

class DBusUserNotifier final : public UserNotifier {
public:
    explicit DBusUserNotifier(QDBusConnection bus) : bus_(std::move(bus)), tags_(std::make_shared<Tags>()) {}

    void show(const QString& title, const QString& body) override
    {
        // Fire and forget: a desktop without a notification server simply shows nothing.
        bus_.call(notifyCall(title, body), QDBus::NoBlock);
    }

    void showTagged(const QString& tag, const QString& title, const QString& body) override
    {
        Tagged& tagged = (*tags_)[tag];
        tagged.withdrawn = false;
        tagged.pending = true;
        tagged.replacing = tagged.id;
        const quint64 generation = ++tagged.generation;
        // The server answers with the notice's id, which replacing and withdrawing it need.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notifyCall(title, body, tagged.id)));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [bus = bus_, tags = std::weak_ptr<Tags>(tags_), tag, generation](QDBusPendingCallWatcher* call) {
                             call->deleteLater();
                             const QDBusPendingReply<uint> reply = *call;
                             if (const std::shared_ptr<Tags> known = tags.lock())
                                 answered(bus, *known, tag, generation, reply.isError() ? 0 : reply.value());
                         });
    }

    void withdraw(const QString& tag) override
    {
        const auto it = tags_->find(tag);
        if (it == tags_->end())
            return;
        // Still on its way: closed as soon as the server says which notice it is.
        if (it->pending) {
            it->withdrawn = true;
            return;
        }
        close(bus_, it->id);
        tags_->erase(it);
    }

private:
    struct Tagged {
        uint id = 0;  // the server's id of the notice on screen; 0 while none is known
        quint64 generation = 0;
        uint replacing = 0;  // the id the latest call replaces
        bool pending = false;
        bool withdrawn = false;
    };
    using Tags = QHash<QString, Tagged>;

    // The server answered a call under `tag` with the notice `id` (0: it refused).
    static void answered(const QDBusConnection& bus, Tags& tags, const QString& tag, quint64 generation, uint id)
    {
        const auto it = tags.find(tag);
        if (it == tags.end())
            return;
        if (it->generation != generation) {
            // An earlier call, answered after a later one was sent without its id: its notice
            // would stay beside the later one.
            if (id != 0 && id != it->replacing)
                close(bus, id);
            return;
        }
        it->pending = false;
        it->id = id;
        if (id == 0 || it->withdrawn) {
            if (id != 0)
                close(bus, id);
            tags.erase(it);
        }
    }

    static void close(const QDBusConnection& bus, uint id)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
        call << id;
        bus.call(call, QDBus::NoBlock);
    }

    QDBusConnection bus_;
    std::shared_ptr<Tags> tags_;
};

}  // namespace

std::unique_ptr<UserNotifier> createUserNotifier(QDBusConnection bus)
{
    return std::make_unique<DBusUserNotifier>(std::move(bus));
}

bool showBeforeExit(const QString& title, const QString& body, std::chrono::milliseconds wait)
{
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(notifyCall(title, body), QDBus::Block, static_cast<int>(wait.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace murmo
