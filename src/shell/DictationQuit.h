#pragma once

#include "core/Scheduler.h"

#include <functional>

namespace murmo {

// A quit asked for while a dictation runs, once that dictation has been stopped: the process ends
// when the dictation's final text has come and been inserted (a terminal's paste is fetched from
// our clipboard, which leaves with the process). A final that does not come within `finalWait`
// is given up on, unless the recognizer is still working through the dictation's audio: a busy
// machine makes it slow, not lost, and the text the user spoke must not be dropped for that. A
// recognizer that never ends is given up on after `recognizerWaitLimit`, so a quit always ends.
// The insertion is given `insertionWait`, counted from when its target has shown it handles its
// input: a paste sent to a starved terminal is still taken, and only while Murmo is there to serve
// it (the insertion itself stops waiting for a target that does not answer).
class DictationQuit {
public:
    static constexpr double finalWait = 20.0;
    static constexpr double recognizerWaitLimit = 120.0;
    static constexpr double insertionWait = 3.0;
    static constexpr double pollInterval = 0.05;

    struct Probes {
        // A stopped dictation still waits for its final text (or its note).
        std::function<bool()> dictationInProgress;
        // The recognizer still works through that dictation's audio and will deliver its text.
        std::function<bool()> recognizerFinishing;
        std::function<bool()> inserting;
        // The insertion waits for a target that has not yet handled the paste keys.
        std::function<bool()> insertionWaitsForBusyTarget;
        std::function<void()> quit;
    };

    DictationQuit(Scheduler& main, Probes probes);

    void start();

private:
    void waitForInsertion();
    void quit();

    Scheduler& main_;
    Probes probes_;
    bool finalWaitPassed_ = false;
    bool recognizerWaitPassed_ = false;
    bool toldOfTheRecognizer_ = false;
    DelayedWork deadline_;
    DelayedWork limit_;
    DelayedWork watch_;
};

}  // namespace murmo
