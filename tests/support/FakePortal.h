#pragma once

#include "platform/portal/PortalShortcut.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <mutex>
#include <vector>

namespace murmo::test {

// A desktop's portal backend for the GlobalShortcuts and RemoteDesktop portals, behind the real
// xdg-desktop-portal frontend on a private session bus. Like a desktop's backend it answers every
// request later (after the answer delay, as a dialog would), never in the call itself, and a
// refusal comes the same way. Its methods may be called from any thread: in PortalRig it serves
// the bus on a thread of its own, as a desktop's backend is a process of its own.
class FakePortalBackend : public QObject {
    Q_OBJECT
public:
    // The answers the "user" gives: 0 granted, 1 declined, 2 other.
    struct Answers {
        uint createSession = 0;
        uint bindShortcuts = 0;
        uint selectDevices = 0;
        uint start = 0;
    };
    struct Key {
        int value = 0;  // keysym or keycode
        uint state = 0; // 1 pressed, 0 released
        bool operator==(const Key&) const = default;
    };
    // What the frontend passed on.
    struct Record {
        portal::PortalShortcutList boundShortcuts;
        QString shortcutsSession;
        QString remoteSession;
        uint selectedTypes = 0;
        // The restore data the frontend gave SelectDevices (from a restore token), as "vendor/data".
        QString restoreDataGiven;
        uint persistModeAsked = 0;
        // How many times the "permission dialog" would have shown (a Start without restore data).
        int dialogsShown = 0;
        QList<Key> keysyms;
        QList<Key> keycodes;
        QStringList closedSessions;
    };

    explicit FakePortalBackend(const QDBusConnection& bus);
    ~FakePortalBackend() override;
    bool isRegistered() const { return registered_; }

    void setAnswers(const Answers& answers);
    // The shortcuts a granted BindShortcuts binds (and lists in its answer); all when unset.
    // KDE Plasma 5.27 grants the request and lists none.
    void setBindOnly(std::optional<QStringList> ids)
    {
        std::lock_guard lock(mutex_);
        bindOnly_ = std::move(ids);
    }
    std::optional<QStringList> bindOnly() const
    {
        std::lock_guard lock(mutex_);
        return bindOnly_;
    }
    void setAnswerDelayMs(int milliseconds);
    // A copy of what was passed on so far.
    Record record() const;
    void clearKeys();

    // The desktop's own doings, sent from the backend's thread.
    void activate(const QString& id);
    void deactivate(const QString& id);
    // The user gives a bound shortcut another trigger in the desktop's settings.
    void changeTrigger(const QString& id, const QString& trigger);
    // The desktop ends the remote desktop session.
    void closeRemoteSession();

    // Called by the adaptors, on the backend's thread: `change` runs under the backend's lock.
    template <typename Change>
    auto changeRecord(Change&& change)
    {
        std::lock_guard lock(mutex_);
        return change(record_, answers_);
    }
    void answerLater(const QDBusMessage& call, uint response, const QVariantMap& results);
    QDBusConnection& bus() { return bus_; }

private:
    QDBusConnection bus_;
    bool registered_ = false;
    QDBusVirtualObject* sessions_ = nullptr;
    mutable std::mutex mutex_;
    std::optional<QStringList> bindOnly_;
    Answers answers_;
    int answerDelayMs_ = 100;
    Record record_;
};

// The real xdg-desktop-portal frontend on a bus, choosing the suite's backend: its portals folder
// names the backend for the desktop "murmotest". Ends with its owner (and with the process).
class PortalFrontend {
public:
    // The portals folder and the frontend's data go below `folder`.
    explicit PortalFrontend(const QString& folder);
    ~PortalFrontend();
    static bool isInstalled();
    // Starts it on the bus at `address`, replacing a frontend running there, and waits until it
    // has taken its name; empty, or why it did not. The backend must answer meanwhile: it is
    // asked for its properties before the frontend takes its name.
    QString start(const QString& address);
    void stop();

private:
    QString folder_;
    QProcess process_;
};

// The real xdg-desktop-portal frontend on a private bus of its own, with the fake backend as the
// desktop's portal implementation. Skips (isRunning() false) where the frontend is not installed.
class PortalRig {
public:
    PortalRig();
    ~PortalRig();
    bool isRunning() const { return running_; }
    QString why() const { return why_; }
    // A connection of the application under test to the private bus.
    QDBusConnection clientBus(const QString& name);
    FakePortalBackend& backend() { return *backend_; }
    // Stops the frontend and starts it again (the permission store keeps its grants).
    bool restartFrontend();

private:
    bool startFrontend();

    QTemporaryDir dir_;
    QProcess bus_;
    std::unique_ptr<PortalFrontend> frontend_;
    QString address_;
    QStringList connections_;
    // The backend answers while a test's thread waits in a blocking call to the frontend, which
    // may itself be waiting for the backend.
    QThread backendThread_;
    std::unique_ptr<FakePortalBackend> backend_;
    bool running_ = false;
    QString why_;
};

}  // namespace murmo::test
