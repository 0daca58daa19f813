#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <memory>

namespace murmo {

// Desktop notifications (org.freedesktop.Notifications).
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    // Shows the notice at once when the desktop allows it; the outcome is not reported.
    virtual void show(const QString& title, const QString& body) = 0;
    // As show(), for a notice that may be taken back: it takes the place of the one shown under
    // the same `tag` while that is still on screen, and withdraw(tag) takes it away.
    virtual void showTagged(const QString& tag, const QString& title, const QString& body)
    {
        (void)tag;
        show(title, body);
    }
    // Takes the notice shown under `tag` off the screen; nothing when there is none.
    virtual void withdraw(const QString& tag) { (void)tag; }
};

// Notices on `bus`'s notification server (the session bus in the application).
std::unique_ptr<UserNotifier> createUserNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

// For a process about to end: shows the notice and waits up to `wait` for the desktop to take it,
// since a notice still queued when the process ends is never sent. False when it was not taken.
bool showBeforeExit(const QString& title, const QString& body, std::chrono::milliseconds wait);

}  // namespace murmo
