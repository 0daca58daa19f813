#pragma once

#include "platform/keys/KeyMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

namespace murmo {

// The hotkeys through the desktop's GlobalShortcuts portal (where the desktop binds them: KDE
// Plasma 5.27 answers binding none, GNOME 43 has no such portal): for a Wayland session whose keyboards Murmo may not read. The portal sees
// no keys itself: it tells when a shortcut the desktop bound for Murmo goes down (Activated) and
// comes up (Deactivated), and each is delivered as the presses and releases of the shortcut's
// keys. What it cannot do: bind a lone modifier or Fn (the desktop binds chords, and picks the
// trigger; the one asked for is a hint), use Caps Lock as a modifier, or say which keys the user
// holds otherwise. A desktop that never sends Deactivated ends a hold at the next activation.
class GlobalShortcutsKeyMonitor final : public QObject, public KeyMonitor {
    Q_OBJECT
public:
    // The device number the delivered events carry.
    static constexpr std::uint32_t device = 0xF0000001;

    // Null with `why` set when the session has no portal or the portal has no GlobalShortcuts.
    static std::unique_ptr<GlobalShortcutsKeyMonitor> open(const QDBusConnection& bus, QString* why);
    ~GlobalShortcutsKeyMonitor() override;

    QString name() const override { return QStringLiteral("global-shortcuts"); }
    // Empty until the desktop has answered and while the shortcuts are bound; then why not.
    QString unavailableReason() const override { return problem_; }
    // Asks for a session and the shortcuts (the desktop may ask the user); true at once.
    bool start(Scheduler& deliverOn, Handler handler) override;
    void stop() override;
    void setShortcuts(std::vector<KeyShortcut> shortcuts) override;

    // True once the desktop has bound the shortcuts of the current session.
    bool isBound() const { return bound_; }
    // The triggers the desktop reported when binding or since, by shortcut id ("Ctrl+Alt+D"); a
    // shortcut the desktop left out of its answer was not bound and is not here.
    QMap<QString, QString> triggers() const override { return triggers_; }
    void setChangeHandler(std::function<void()> changed) override { changed_ = std::move(changed); }

signals:
    // The shortcuts were bound, or the desktop said no (unavailableReason() says why).
    void bindingFinished();

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void onSessionClosed();
    // The user gave a shortcut another trigger in the desktop's settings.
    void onShortcutsChanged(const QDBusMessage& message);

private:
    explicit GlobalShortcutsKeyMonitor(QDBusConnection bus);
    void createSession();
    void bindShortcuts(const QString& session);
    void closeSession();
    void fail(const QString& problem);
    void takeTriggers(const QVariant& shortcuts);
    void finished();
    void deliver(const KeyShortcut& shortcut, bool down);
    const KeyShortcut* shortcut(const QDBusObjectPath& session, const QString& id) const;

    QDBusConnection bus_;
    std::vector<KeyShortcut> shortcuts_;
    // The shortcuts the current session was bound with.
    std::vector<KeyShortcut> boundShortcuts_;
    QString session_;
    bool sessionPending_ = false;
    bool bound_ = false;
    QString problem_;
    QMap<QString, QString> triggers_;
    std::function<void()> changed_;
    QSet<QString> held_;
    // Answers to an older session's requests are dropped.
    unsigned generation_ = 0;

    Scheduler* deliverOn_ = nullptr;
    Handler handler_;
    std::shared_ptr<std::atomic<bool>> delivering_;
};

}  // namespace murmo
