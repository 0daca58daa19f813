#pragma once

#include <QString>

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

}  // namespace murmo
