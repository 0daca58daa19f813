#include "support/FakePortal.h"

#include "support/QtTestUtils.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>

#include <atomic>
#include <chrono>

#include <sys/prctl.h>

#include <csignal>

namespace murmo::test {

namespace {

const QString kBackendName = QStringLiteral("org.freedesktop.impl.portal.desktop.murmotest");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
constexpr std::chrono::seconds kNameTimeout{30};

// The mount points at or below `folder`, as this process sees them.
QStringList mountsBelow(const QString& folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QStringList mounts;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // The kernel writes a space in a path as \040.
        const QString point = QString::fromUtf8(QByteArray(fields[4]).replace("\\040", " "));
        if (point == folder || point.startsWith(folder + QLatin1Char('/')))
            mounts << point;
    }
    return mounts;
}

QString restoreDataText(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString vendor;
    uint version = 0;
    QDBusVariant data;
    argument.beginStructure();
    argument >> vendor >> version >> data;
    argument.endStructure();
    return vendor + QLatin1Char('/') + data.variant().toString();
}

QVariant restoreData(const QString& data)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << QStringLiteral("murmotest") << uint(1) << QDBusVariant(data);
    argument.endStructure();
    return QVariant::fromValue(argument);
}

class ShortcutsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit ShortcutsAdaptor(FakePortalBackend* backend) : QDBusAbstractAdaptor(backend), backend_(backend) {}
    uint version() const { return 1; }

public slots:
    void CreateSession(const QDBusObjectPath&, const QDBusObjectPath& session, const QString&, const QVariantMap&,
                       const QDBusMessage& message)
    {
        const uint answer = backend_->changeRecord([&](FakePortalBackend::Record& record, const auto& answers) {
            record.shortcutsSession = session.path();
            return answers.createSession;
        });
        backend_->answerLater(message, answer, {});
    }
    void BindShortcuts(const QDBusObjectPath&, const QDBusObjectPath&, const murmo::portal::PortalShortcutList& shortcuts,
                       const QString&, const QVariantMap&, const QDBusMessage& message)
    {
        const std::optional<QStringList> bindOnly = backend_->bindOnly();
        const uint answer = backend_->changeRecord([&](FakePortalBackend::Record& record, const auto& answers) {
            record.boundShortcuts = shortcuts;
            return answers.bindShortcuts;
        });
        murmo::portal::PortalShortcutList bound;
        for (const auto& shortcut : shortcuts) {
            if (bindOnly && !bindOnly->contains(shortcut.id))
                continue;
            QVariantMap properties = shortcut.properties;
            properties.insert(QStringLiteral("trigger_description"),
                              properties.value(QStringLiteral("preferred_trigger")).toString().toLower());
            bound.append({shortcut.id, properties});
        }
        QVariantMap results;
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
        backend_->answerLater(message, answer, results);
    }

signals:
    void Activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void Deactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void ShortcutsChanged(const QDBusObjectPath& session, const murmo::portal::PortalShortcutList& shortcuts);

private:
    FakePortalBackend* backend_;
};

class RemoteDesktopAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.RemoteDesktop")
    Q_PROPERTY(uint AvailableDeviceTypes READ availableDeviceTypes)
    Q_PROPERTY(uint version READ version)
public:
    explicit RemoteDesktopAdaptor(FakePortalBackend* backend) : QDBusAbstractAdaptor(backend), backend_(backend) {}
    uint availableDeviceTypes() const { return 1 | 2; }
    uint version() const { return 2; }

public slots:
    void CreateSession(const QDBusObjectPath&, const QDBusObjectPath& session, const QString&, const QVariantMap&,
                       const QDBusMessage& message)
    {
        const uint answer = backend_->changeRecord([&](FakePortalBackend::Record& record, const auto& answers) {
            record.remoteSession = session.path();
            return answers.createSession;
        });
        backend_->answerLater(message, answer, {});
    }
    void SelectDevices(const QDBusObjectPath&, const QDBusObjectPath&, const QString&, const QVariantMap& options,
                       const QDBusMessage& message)
    {
        const uint answer = backend_->changeRecord([&](FakePortalBackend::Record& record, const auto& answers) {
            record.selectedTypes = options.value(QStringLiteral("types")).toUInt();
            record.persistModeAsked = options.value(QStringLiteral("persist_mode")).toUInt();
            record.restoreDataGiven = restoreDataText(options.value(QStringLiteral("restore_data")));
            return answers.selectDevices;
        });
        backend_->answerLater(message, answer, {});
    }
    void Start(const QDBusObjectPath&, const QDBusObjectPath&, const QString&, const QString&, const QVariantMap&,
               const QDBusMessage& message)
    {
        QVariantMap results;
        const uint response = backend_->changeRecord([&](FakePortalBackend::Record& record, const auto& answers) {
            // A restored session is started without asking, as the desktops do.
            const bool restored = record.restoreDataGiven == QLatin1String("murmotest/granted-keyboard");
            if (!restored)
                ++record.dialogsShown;
            const uint answer = restored ? 0 : answers.start;
            if (answer == 0) {
                results.insert(QStringLiteral("devices"), record.selectedTypes);
                if (record.persistModeAsked) {
                    results.insert(QStringLiteral("persist_mode"), record.persistModeAsked);
                    results.insert(QStringLiteral("restore_data"), restoreData(QStringLiteral("granted-keyboard")));
                }
            }
            return answer;
        });
        backend_->answerLater(message, response, results);
    }
    void NotifyKeyboardKeycode(const QDBusObjectPath&, const QVariantMap&, int keycode, uint state)
    {
        backend_->changeRecord([&](FakePortalBackend::Record& record, const auto&) { record.keycodes.append({keycode, state}); });
    }
    void NotifyKeyboardKeysym(const QDBusObjectPath&, const QVariantMap&, int keysym, uint state)
    {
        backend_->changeRecord([&](FakePortalBackend::Record& record, const auto&) { record.keysyms.append({keysym, state}); });
    }

private:
    FakePortalBackend* backend_;
};

// Every session object the frontend asks the backend to close.
class SessionObjects : public QDBusVirtualObject {
public:
    explicit SessionObjects(FakePortalBackend* backend) : QDBusVirtualObject(backend), backend_(backend) {}
    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.impl.portal.Session\"><method name=\"Close\"/>"
                              "<signal name=\"Closed\"/></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Close"))
            return false;
        backend_->changeRecord([&](FakePortalBackend::Record& record, const auto&) { record.closedSessions << message.path(); });
        connection.send(message.createReply());
        return true;
    }

private:
    FakePortalBackend* backend_;
};

}  // namespace

FakePortalBackend::FakePortalBackend(const QDBusConnection& bus) : bus_(bus)
{
    portal::registerShortcutTypes();
    new ShortcutsAdaptor(this);
    new RemoteDesktopAdaptor(this);
    // A child, so it moves to the backend's thread with it.
    sessions_ = new SessionObjects(this);
    registered_ = bus_.registerObject(kPortalPath, this, QDBusConnection::ExportAdaptors) &&
                  bus_.registerVirtualObject(kPortalPath + QStringLiteral("/session"), sessions_,
                                             QDBusConnection::SubPath) &&
                  bus_.registerService(kBackendName);
}

FakePortalBackend::~FakePortalBackend()
{
    bus_.unregisterService(kBackendName);
    bus_.unregisterObject(kPortalPath + QStringLiteral("/session"), QDBusConnection::UnregisterTree);
    bus_.unregisterObject(kPortalPath);
}

void FakePortalBackend::setAnswers(const Answers& answers)
{
    std::lock_guard lock(mutex_);
    answers_ = answers;
}

void FakePortalBackend::setAnswerDelayMs(int milliseconds)
{
    std::lock_guard lock(mutex_);
    answerDelayMs_ = milliseconds;
}

FakePortalBackend::Record FakePortalBackend::record() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

void FakePortalBackend::clearKeys()
{
    std::lock_guard lock(mutex_);
    record_.keysyms.clear();
    record_.keycodes.clear();
}

void FakePortalBackend::answerLater(const QDBusMessage& call, uint response, const QVariantMap& results)
{
    call.setDelayedReply(true);
    int delay = 0;
    {
        std::lock_guard lock(mutex_);
        delay = answerDelayMs_;
    }
    QTimer::singleShot(delay, this, [this, call, response, results] {
        bus_.send(call.createReply(QVariantList{response, results}));
    });
}

void FakePortalBackend::activate(const QString& id)
{
    QMetaObject::invokeMethod(this, [this, id] {
        emit findChild<ShortcutsAdaptor*>()->Activated(QDBusObjectPath(record().shortcutsSession), id, 0, {});
    });
}

void FakePortalBackend::deactivate(const QString& id)
{
    QMetaObject::invokeMethod(this, [this, id] {
        emit findChild<ShortcutsAdaptor*>()->Deactivated(QDBusObjectPath(record().shortcutsSession), id, 0, {});
    });
}

void FakePortalBackend::changeTrigger(const QString& id, const QString& trigger)
{
    QMetaObject::invokeMethod(this, [this, id, trigger] {
        const Record now = record();
        portal::PortalShortcutList changed;
        for (const auto& shortcut : now.boundShortcuts) {
            QVariantMap properties = shortcut.properties;
            properties.insert(QStringLiteral("trigger_description"),
                              shortcut.id == id
                                  ? trigger
                                  : properties.value(QStringLiteral("preferred_trigger")).toString().toLower());
            changed.append({shortcut.id, properties});
        }
        emit findChild<ShortcutsAdaptor*>()->ShortcutsChanged(QDBusObjectPath(now.shortcutsSession), changed);
    });
}

void FakePortalBackend::closeRemoteSession()
{
    QMetaObject::invokeMethod(this, [this] {
        bus_.send(QDBusMessage::createSignal(record().remoteSession, QStringLiteral("org.freedesktop.impl.portal.Session"),
                                             QStringLiteral("Closed")));
    });
}

PortalFrontend::PortalFrontend(const QString& folder) : folder_(folder)
{
    QDir(folder_).mkpath(QStringLiteral("portals"));
    QDir(folder_).mkpath(QStringLiteral("data"));
    QFile portal(folder_ + QStringLiteral("/portals/murmotest.portal"));
    portal.open(QIODevice::WriteOnly);
    portal.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.murmotest\n"
                 "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;org.freedesktop.impl.portal.RemoteDesktop;\n"
                 "UseIn=murmotest\n");
}

PortalFrontend::~PortalFrontend()
{
    stop();
}

bool PortalFrontend::isInstalled()
{
    return QFile::exists(kFrontend);
}

QString PortalFrontend::start(const QString& address)
{
    stop();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), folder_ + QStringLiteral("/portals"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("murmotest"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder_ + QStringLiteral("/data"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A helper that dies without ending it leaves no frontend behind on a shared bus.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(kFrontend, {QStringLiteral("-r")});
    if (!process_.waitForStarted(5000))
        return QStringLiteral("xdg-desktop-portal did not start");
    const QString connection = QStringLiteral("portal-frontend-probe-%1").arg(reinterpret_cast<quintptr>(this));
    bool named = false;
    {
        QDBusConnection probe = QDBusConnection::connectToBus(address, connection);
        named = waitUntil(
            [&] {
                return process_.state() == QProcess::Running &&
                       probe.interface()->serviceOwner(QStringLiteral("org.freedesktop.portal.Desktop")).value() !=
                           QString() &&
                       probe.interface()->servicePid(QStringLiteral("org.freedesktop.portal.Desktop")).value() ==
                           static_cast<uint>(process_.processId());
            },
            kNameTimeout);
    }
    QDBusConnection::disconnectFromBus(connection);
    if (named)
        return {};
    if (process_.state() == QProcess::NotRunning)
        return QStringLiteral("xdg-desktop-portal ended (exit status %1) before it took its name").arg(process_.exitCode());
    return QStringLiteral("xdg-desktop-portal did not take its name within %1 s").arg(kNameTimeout.count());
}

void PortalFrontend::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

PortalRig::PortalRig()
{
    if (!PortalFrontend::isInstalled()) {
        why_ = QStringLiteral("xdg-desktop-portal is not installed");
        return;
    }
    frontend_ = std::make_unique<PortalFrontend>(dir_.path());

    // The permission store and the document portal are started by this bus: the grants and the
    // document portal's mount stay in the rig's folder. Rigs run side by side, and document portals
    // mounting at one shared place fail or wait on each other as one of them ends.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    const QString runtime = dir_.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    bus_.setProcessEnvironment(environment);
    bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!bus_.waitForStarted(5000) || !bus_.waitForReadyRead(5000)) {
        why_ = QStringLiteral("no private bus");
        return;
    }
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    backend_ = std::make_unique<FakePortalBackend>(clientBus(QStringLiteral("backend")));
    if (!backend_->isRegistered()) {
        why_ = QStringLiteral("the fake backend could not register");
        return;
    }
    backendThread_.setObjectName(QStringLiteral("fake-portal-backend"));
    backend_->moveToThread(&backendThread_);
    backendThread_.start();
    running_ = startFrontend();
}

bool PortalRig::startFrontend()
{
    why_ = frontend_->start(address_);
    return why_.isEmpty();
}

bool PortalRig::restartFrontend()
{
    return startFrontend();
}

QDBusConnection PortalRig::clientBus(const QString& name)
{
    static std::atomic<int> counter{0};
    const QString connection = QStringLiteral("portal-rig-%1-%2").arg(name).arg(++counter);
    connections_ << connection;
    return QDBusConnection::connectToBus(address_, connection);
}

PortalRig::~PortalRig()
{
    backendThread_.quit();
    backendThread_.wait();
    backend_.reset();
    for (const QString& connection : connections_)
        QDBusConnection::disconnectFromBus(connection);
    frontend_.reset();
    if (bus_.state() != QProcess::NotRunning) {
        bus_.kill();
        bus_.waitForFinished(5000);
    }
    // The document portal leaves with its bus and takes its mount with it; until then the folder
    // cannot be removed.
    const QString runtime = dir_.filePath(QStringLiteral("runtime"));
    if (!waitUntil([&] { return mountsBelow(runtime).isEmpty(); }, std::chrono::seconds(5))) {
        for (const QString& mount : mountsBelow(runtime))
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), mount});
    }
}

}  // namespace murmo::test

#include "FakePortal.moc"
