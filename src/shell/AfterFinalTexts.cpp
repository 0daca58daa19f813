#include "shell/AfterFinalTexts.h"

#include "core/Diagnostics.h"

namespace murmo {

AfterFinalTexts::AfterFinalTexts(Scheduler& mainScheduler, std::function<bool()> finalTextDue, double limitSeconds)
    : main_(mainScheduler), finalTextDue_(std::move(finalTextDue)), limitSeconds_(limitSeconds)
{
}

void AfterFinalTexts::run(std::function<void()> work)
{
    if (waiting_.empty() && !finalTextDue_()) {
        work();
        return;
    }
    diag::line("⏳", "AppDelegate", QStringLiteral("Waiting for the dictation's final text before pasting"));
    waiting_.push_back({std::move(work), main_.now() + seconds(limitSeconds_)});
    if (!poll_.isPending())
        poll_ = main_.startTimer(seconds(pollInterval), [this] { check(); });
}

void AfterFinalTexts::check()
{
    const bool due = finalTextDue_();
    while (!waiting_.empty() && (!due || main_.now() >= waiting_.front().deadline)) {
        if (due)
            diag::line("⚠️", "AppDelegate", QStringLiteral("The final text is taking long, pasting the latest finished one"));
        auto work = std::move(waiting_.front().work);
        waiting_.pop_front();
        work();
    }
    if (waiting_.empty())
        poll_.cancel();
}

}  // namespace murmo
