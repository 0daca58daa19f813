#pragma once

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
};

std::unique_ptr<UserNotifier> createUserNotifier();

// For a process about to end: shows the notice and waits up to `wait` for the desktop to take it,
// since a notice still queued when the process ends is never sent. False when it was not taken.
bool showBeforeExit(const QString& title, const QString& body, std::chrono::milliseconds wait);

}  // namespace murmo
