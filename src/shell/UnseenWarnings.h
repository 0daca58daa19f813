#pragma once

#include "core/Scheduler.h"
#include "shell/StatusAreaStandIn.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace murmo {

class UserNotifier;

// The warnings of the status menu ("can't reach the sound server", "check your date and time",
// the recognizer standing in for a missing model) told by a desktop notification as well where
// no status area shows that menu (GNOME without the AppIndicator extension, a bare sway), since
// nobody would see them otherwise. One notice per warning: a warning shown again while its notice
// is recent (a dictation tried again and again) is not told again; one that comes back after
// `retellAfter` without it is, in place of its earlier notice. A warning withdrawn because what
// it asked for is over (the microphone's first audio came) takes its notice away. At start, and
// after a panel went, a status area may yet come: the warnings wait `statusAreaWait` for it.
// Main thread only.
class UnseenWarnings {
public:
    static constexpr double retellAfter = 300.0;
    static constexpr double statusAreaWait = StatusAreaStandIn::gracePeriod;

    UnseenWarnings(Scheduler& main, UserNotifier& notifier);

    // A status area began (true) or ceased (false) to show the menu.
    void statusAreaChanged(bool shown);
    void warningShown(const QString& text);
    void warningWithdrawn(const QString& text);

private:
    void tell(const QString& text);

    Scheduler& main_;
    UserNotifier& notifier_;
    bool statusArea_ = false;
    // Whether a missing status area was given its time to come.
    bool settled_ = false;
    DelayedWork settling_;
    QStringList held_;
    // The warnings told, each with when it was last shown since.
    QHash<QString, Duration> told_;
};

}  // namespace murmo
