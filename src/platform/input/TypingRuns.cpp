#include "platform/input/TypingRuns.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <chrono>
#include <future>
#include <limits>
#include <memory>

namespace murmo {

namespace {

// A check stuck for longer than any wait it may make (a grab lasts seconds) ends the typing
// rather than holding the typing queue.
constexpr auto kLongestCheck = std::chrono::seconds(30);

bool ask(const TypingCheck& check, qsizetype typed)
{
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    // An answer that can no longer come (its owner gone) breaks the promise: that is a no.
    check(typed, [promise = std::move(promise)](bool goOn) mutable {
        if (promise) {
            promise->set_value(goOn);
            promise.reset();
        }
    });
    if (answer.wait_for(kLongestCheck) != std::future_status::ready)
        return false;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace

TypingRuns::TypingRuns(TypingPlan plan)
    : ends_(std::move(plan.runEnds)),
      check_(std::move(plan.check)),
      window_(plan.window),
      windowLeft_(std::move(plan.windowLeft)),
      lastLook_(std::move(plan.lastLook)),
      lookAndSend_(std::move(plan.lookAndSend)),
      keyWentElsewhere_(std::move(plan.keyWentElsewhere))
{}

void TypingRuns::windowLeftAt(qsizetype position)
{
    stopped_ = true;
    if (windowLeft_)
        windowLeft_(position);
}

bool TypingRuns::stillInFrontAt(qsizetype position)
{
    if (stopped_)
        return false;
    if (!lastLook_ || lastLook_())
        return true;
    windowLeftAt(position);
    return false;
}

bool TypingRuns::sendAt(qsizetype position, const std::function<void()>& writeKeys)
{
    if (!lookAndSend_) {
        if (!stillInFrontAt(position))
            return false;
        writeKeys();
        return true;
    }
    if (stopped_)
        return false;
    switch (lookAndSend_(writeKeys)) {
    case KeyLanding::inWindow:
        return true;
    case KeyLanding::inOtherWindow:
        if (keyWentElsewhere_)
            keyWentElsewhere_(position);
        windowLeftAt(position);
        return false;
    case KeyLanding::notSent:
        windowLeftAt(position);
        return false;
    case KeyLanding::failed:
        break;
    }
    stopped_ = true;
    return false;
}

qsizetype TypingRuns::runEndAfter(qsizetype position) const
{
    for (const qsizetype end : ends_)
        if (end > position)
            return end;
    return std::numeric_limits<qsizetype>::max();
}

bool TypingRuns::isRunStart(qsizetype position) const
{
    if (!check_ || position == 0)
        return false;
    std::size_t i = next_;
    while (i < ends_.size() && ends_[i] < position)
        ++i;
    return i < ends_.size() && ends_[i] == position;
}

bool TypingRuns::goOnAt(qsizetype position)
{
    if (stopped_)
        return false;
    if (!isRunStart(position))
        return true;
    while (ends_[next_] < position)
        ++next_;
    ++next_;
    stopped_ = !ask(check_, position);
    return !stopped_;
}

std::vector<qsizetype> typingRunEnds(const QString& text, int graphemesPerRun)
{
    std::vector<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype codePoints = 0;
    qsizetype from = 0;
    int inRun = 0;
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1; boundary = finder.toNextBoundary()) {
        for (; from < boundary; ++from)
            codePoints += text.at(from).isLowSurrogate() ? 0 : 1;
        if (++inRun == graphemesPerRun || boundary == text.size()) {
            ends.push_back(codePoints);
            inRun = 0;
        }
    }
    if (ends.empty() || ends.back() != codePoints)
        ends.push_back(codePoints);
    return ends;
}

}  // namespace murmo
