#pragma once

#include "core/Scheduler.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace murmo {

// The warning line of the status menu: one warning stands at a time, for a while, and the next
// takes its place. The notice that the microphone has sent no audio yet is the exception: it
// stands as long as Murmo waits, since speaking into nothing loses words. Main thread only.
class DictationWarnings {
public:
    // `changed` runs after every show and after a clear that removed a warning; `textChanged`
    // tells whether the warning's text is another than before (a repeated warning only
    // starts its time anew).
    using ChangeHandler = std::function<void(bool textChanged)>;

    DictationWarnings(Scheduler& main, Duration standingTime, ChangeHandler changed);

    const std::optional<QString>& active() const { return active_; }
    // Told the notice of the wait for the microphone's first audio once that wait is over, also
    // when another warning stands in its place by then: the notice is no longer true.
    void setWithdrawnHandler(std::function<void(const QString&)> withdrawn) { withdrawn_ = std::move(withdrawn); }

    // Shows the message (nothing when it is empty) and clears it once its time is up.
    void show(const QString& message);
    void clear();

    // The microphone's first audio is overdue: the warning standing now (what the microphone
    // said about it) stays until the wait is over.
    void keepAsFirstAudioWaitNotice();
    // The wait is over: its notice goes, unless another warning took its place since.
    void withdrawFirstAudioWaitNotice();
    // The wait ended without audio: its notice stays like any other warning.
    void forgetFirstAudioWaitNotice() { firstAudioWaitNotice_.reset(); }

private:
    Scheduler& main_;
    Duration standingTime_;
    ChangeHandler changed_;
    std::function<void(const QString&)> withdrawn_;
    std::optional<QString> active_;
    DelayedWork clearWorkItem_;
    std::optional<QString> firstAudioWaitNotice_;
};

}  // namespace murmo
