#include "app/session/DictationWarnings.h"

#include "app/session/SessionLog.h"

#include <utility>

namespace murmo {

DictationWarnings::DictationWarnings(Scheduler& main, Duration standingTime, ChangeHandler changed)
    : main_(main), standingTime_(standingTime), changed_(std::move(changed))
{
}

void DictationWarnings::show(const QString& message)
{
    if (message.isEmpty())
        return;
    clearWorkItem_.cancel();
    const bool textChanged = active_ != message;
    if (textChanged) {
        session_log::log("⚠️", QStringLiteral("User warning - ") + message);
        active_ = message;
    }
    changed_(textChanged);
    // The work item is ours and cancels itself when we go.
    clearWorkItem_ = main_.postAfter(standingTime_, [this] { clear(); });
}

void DictationWarnings::clear()
{
    clearWorkItem_.cancel();
    if (!active_)
        return;
    active_.reset();
    changed_(true);
}

void DictationWarnings::keepAsFirstAudioWaitNotice()
{
    firstAudioWaitNotice_ = active_;
    clearWorkItem_.cancel();
}

void DictationWarnings::withdrawFirstAudioWaitNotice()
{
    const std::optional<QString> notice = std::exchange(firstAudioWaitNotice_, std::nullopt);
    if (notice && active_ == notice)
        clear();
    if (notice && withdrawn_)
        withdrawn_(*notice);
}

}  // namespace murmo
