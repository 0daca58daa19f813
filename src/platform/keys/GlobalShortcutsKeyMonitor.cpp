#include "platform/keys/GlobalShortcutsKeyMonitor.h"

#include "core/Diagnostics.h"
#include "core/Scheduler.h"
#include "platform/keys/KeyTexts.h"
#include "platform/portal/PortalRequest.h"
#include "platform/portal/PortalShortcut.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>

namespace murmo {

namespace {

QString shortcutsInterface() { return QStringLiteral("org.freedesktop.portal.GlobalShortcuts"); }
QString sessionInterface() { return QStringLiteral("org.freedesktop.portal.Session"); }

void log(diag::Level level, const QString& message)
{
    diag::systemLog("Hotkeys", level, message);
}

}  // namespace

std::unique_ptr<GlobalShortcutsKeyMonitor> GlobalShortcutsKeyMonitor::open(const QDBusConnection& bus, QString* why)
{
    if (!portal::interfaceVersion(bus, shortcutsInterface(), why))
        return nullptr;
    portal::registerShortcutTypes();
    return std::unique_ptr<GlobalShortcutsKeyMonitor>(new GlobalShortcutsKeyMonitor(bus));
}

GlobalShortcutsKeyMonitor::GlobalShortcutsKeyMonitor(QDBusConnection bus) : bus_(std::move(bus))
{
    // Portals up to 1.17 send these to every listener on the portal object, later ones only to
    // the session's owner: the session handle tells ours apart either way.
    // QtDBus finds the slots' parameter types by name: a program in which nothing has used
    // QDBusObjectPath yet would have the connections refused.
    qRegisterMetaType<QDBusObjectPath>();
    const bool listening =
        bus_.connect(portal::service(), portal::objectPath(), shortcutsInterface(), QStringLiteral("Activated"), this,
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
        bus_.connect(portal::service(), portal::objectPath(), shortcutsInterface(), QStringLiteral("Deactivated"), this,
                     SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
        bus_.connect(portal::service(), portal::objectPath(), shortcutsInterface(), QStringLiteral("ShortcutsChanged"),
                     this, SLOT(onShortcutsChanged(QDBusMessage)));
    if (!listening)
        log(diag::Level::Error, QStringLiteral("Cannot listen to the desktop's shortcuts: %1").arg(bus_.lastError().message()));
}

GlobalShortcutsKeyMonitor::~GlobalShortcutsKeyMonitor()
{
    stop();
    closeSession();
}

void GlobalShortcutsKeyMonitor::setShortcuts(std::vector<KeyShortcut> shortcuts)
{
    shortcuts_ = std::move(shortcuts);
}

bool GlobalShortcutsKeyMonitor::start(Scheduler& deliverOn, Handler handler)
{
    stop();
    deliverOn_ = &deliverOn;
    handler_ = std::move(handler);
    delivering_ = std::make_shared<std::atomic<bool>>(true);
    // A session keeps its shortcuts: only changed ones need a new session (and maybe a question).
    if (!session_.isEmpty() && bound_ && boundShortcuts_ == shortcuts_)
        return true;
    if (sessionPending_ && boundShortcuts_ == shortcuts_)
        return true;
    closeSession();
    createSession();
    return true;
}

void GlobalShortcutsKeyMonitor::stop()
{
    if (delivering_)
        delivering_->store(false);
    delivering_.reset();
    held_.clear();
}

void GlobalShortcutsKeyMonitor::createSession()
{
    const unsigned generation = ++generation_;
    sessionPending_ = true;
    boundShortcuts_ = shortcuts_;
    const bool changed = !problem_.isEmpty() || !triggers_.isEmpty();
    problem_.clear();
    triggers_.clear();
    if (changed)
        finished();
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), portal::newToken());
    portal::request(bus_, shortcutsInterface(), QStringLiteral("CreateSession"), {}, options, this,
                    [this, generation](const portal::Reply& reply) {
                        if (generation != generation_)
                            return;
                        if (reply.outcome != portal::Outcome::granted) {
                            sessionPending_ = false;
                            fail(reply.outcome == portal::Outcome::declined ? keytexts::shortcutsDeclined()
                                                                             : keytexts::shortcutsFailed(reply.error));
                            return;
                        }
                        session_ = portal::sessionHandle(reply.results);
                        bus_.connect(portal::service(), session_, sessionInterface(), QStringLiteral("Closed"), this,
                                     SLOT(onSessionClosed()));
                        bindShortcuts(session_);
                    });
}

void GlobalShortcutsKeyMonitor::bindShortcuts(const QString& session)
{
    portal::PortalShortcutList list;
    for (const KeyShortcut& shortcut : boundShortcuts_) {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), shortcut.description);
        if (!shortcut.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        list.append({shortcut.id, properties});
    }
    const unsigned generation = generation_;
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(list), QString()};
    portal::request(bus_, shortcutsInterface(), QStringLiteral("BindShortcuts"), arguments, {}, this,
                    [this, generation](const portal::Reply& reply) {
                        if (generation != generation_)
                            return;
                        sessionPending_ = false;
                        if (reply.outcome != portal::Outcome::granted) {
                            fail(reply.outcome == portal::Outcome::declined ? keytexts::shortcutsDeclined()
                                                                             : keytexts::shortcutsFailed(reply.error));
                            return;
                        }
                        triggers_.clear();
                        takeTriggers(reply.results.value(QStringLiteral("shortcuts")));
                        // The answer lists what the desktop bound: a shortcut left out was not
                        // bound (KDE Plasma 5.27 answers with none at all), and no key of it
                        // will ever be told.
                        QStringList refused;
                        for (const KeyShortcut& shortcut : boundShortcuts_)
                            if (!triggers_.contains(shortcut.id))
                                refused << shortcut.id;
                        if (triggers_.isEmpty()) {
                            fail(keytexts::shortcutsNotBound());
                            return;
                        }
                        if (!refused.isEmpty())
                            log(diag::Level::Error, QStringLiteral("The desktop did not bind the shortcuts %1")
                                                          .arg(refused.join(QStringLiteral(", "))));
                        bound_ = true;
                        emit bindingFinished();
                        finished();
                    });
}

void GlobalShortcutsKeyMonitor::takeTriggers(const QVariant& shortcuts)
{
    QStringList taken;
    for (const auto& shortcut : portal::shortcutsFrom(shortcuts)) {
        const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        triggers_.insert(shortcut.id, trigger);
        taken << QStringLiteral("%1: %2").arg(shortcut.id, trigger.isEmpty() ? QStringLiteral("no trigger yet") : trigger);
    }
    if (!taken.isEmpty())
        log(diag::Level::Notice, QStringLiteral("Global shortcuts bound (%1)").arg(taken.join(QStringLiteral(", "))));
}

void GlobalShortcutsKeyMonitor::finished()
{
    if (changed_)
        changed_();
}

void GlobalShortcutsKeyMonitor::onShortcutsChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (!bound_ || arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != session_)
        return;
    takeTriggers(arguments.at(1));
    finished();
}

void GlobalShortcutsKeyMonitor::closeSession()
{
    ++generation_;
    sessionPending_ = false;
    bound_ = false;
    held_.clear();
    if (session_.isEmpty())
        return;
    bus_.disconnect(portal::service(), session_, sessionInterface(), QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed()));
    QDBusMessage close = QDBusMessage::createMethodCall(portal::service(), session_, sessionInterface(),
                                                       QStringLiteral("Close"));
    bus_.call(close, QDBus::NoBlock);
    session_.clear();
}

void GlobalShortcutsKeyMonitor::onSessionClosed()
{
    session_.clear();
    closeSession();
    fail(keytexts::shortcutsClosed());
}

void GlobalShortcutsKeyMonitor::fail(const QString& problem)
{
    bound_ = false;
    problem_ = problem;
    log(diag::Level::Error, problem);
    emit bindingFinished();
    finished();
}

const KeyShortcut* GlobalShortcutsKeyMonitor::shortcut(const QDBusObjectPath& session, const QString& id) const
{
    if (!bound_ || session.path() != session_)
        return nullptr;
    for (const KeyShortcut& candidate : boundShortcuts_) {
        if (candidate.id == id)
            return triggers_.contains(id) ? &candidate : nullptr;
    }
    return nullptr;
}

void GlobalShortcutsKeyMonitor::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    const KeyShortcut* activated = shortcut(session, id);
    if (!activated)
        return;
    // A desktop that sends no Deactivated: the next activation ends the hold first.
    if (held_.contains(id))
        deliver(*activated, false);
    held_.insert(id);
    deliver(*activated, true);
}

void GlobalShortcutsKeyMonitor::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    const KeyShortcut* deactivated = shortcut(session, id);
    if (!deactivated || !held_.remove(id))
        return;
    deliver(*deactivated, false);
}

void GlobalShortcutsKeyMonitor::deliver(const KeyShortcut& shortcut, bool down)
{
    if (!delivering_ || !deliverOn_)
        return;
    std::vector<KeyEvent> events;
    const auto event = [&](std::uint16_t code) {
        events.push_back(KeyEvent{code, down ? KeyAction::press : KeyAction::release, shortcut.capsLockOn, device});
    };
    if (down) {
        for (auto code : shortcut.keys)
            event(code);
    } else {
        for (auto it = shortcut.keys.rbegin(); it != shortcut.keys.rend(); ++it)
            event(*it);
    }
    deliverOn_->post([delivering = delivering_, handler = handler_, events = std::move(events)] {
        for (const KeyEvent& e : events) {
            if (!delivering->load())
                return;
            handler(e);
        }
    });
}

}  // namespace murmo
