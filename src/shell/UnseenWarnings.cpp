#include "shell/UnseenWarnings.h"

#include "platform/notifications/UserNotifier.h"
#include "shell/ShellTexts.h"

#include <iterator>
#include <utility>

namespace murmo {

namespace {

QString noticeTag(const QString& text) { return QStringLiteral("warning:") + text; }

}  // namespace

UnseenWarnings::UnseenWarnings(Scheduler& main, UserNotifier& notifier) : main_(main), notifier_(notifier) {}

void UnseenWarnings::statusAreaChanged(bool shown)
{
    statusArea_ = shown;
    settled_ = false;
    if (shown) {
        settling_.cancel();
        held_.clear();
        return;
    }
    settling_ = main_.postAfter(seconds(statusAreaWait), [this] {
        settled_ = true;
        for (const QString& text : std::exchange(held_, {}))
            tell(text);
    });
}

void UnseenWarnings::warningShown(const QString& text)
{
    if (text.isEmpty() || statusArea_)
        return;
    const Duration now = main_.now();
    for (auto it = told_.begin(); it != told_.end();)
        it = now - it.value() >= seconds(retellAfter) ? told_.erase(it) : std::next(it);
    if (const auto it = told_.find(text); it != told_.end()) {
        it.value() = now;
        return;
    }
    if (!settled_) {
        if (!held_.contains(text))
            held_.append(text);
        return;
    }
    tell(text);
}

void UnseenWarnings::warningWithdrawn(const QString& text)
{
    held_.removeAll(text);
    if (told_.remove(text) > 0)
        notifier_.withdraw(noticeTag(text));
}

void UnseenWarnings::tell(const QString& text)
{
    told_.insert(text, main_.now());
    notifier_.showTagged(noticeTag(text), shelltexts::warningNoticeTitle(), text);
}

}  // namespace murmo
