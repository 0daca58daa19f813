#include "shell/DictationQuit.h"

#include "core/Diagnostics.h"

#include <utility>

namespace murmo {
namespace {
constexpr std::string_view kType = "AppDelegate";
}

DictationQuit::DictationQuit(Scheduler& main, Probes probes) : main_(main), probes_(std::move(probes)) {}

void DictationQuit::start()
{
    deadline_ = main_.postAfter(seconds(finalWait), [this] { finalWaitPassed_ = true; });
    limit_ = main_.postAfter(seconds(recognizerWaitLimit), [this] { recognizerWaitPassed_ = true; });
    watch_ = main_.startTimer(seconds(pollInterval), [this] {
        if (!probes_.dictationInProgress())
            return waitForInsertion();
        if (!finalWaitPassed_)
            return;
        if (recognizerWaitPassed_) {
            diag::line("⚠️", kType, std::string_view("The recognizer did not finish the dictation in time; quitting without its text"));
            return waitForInsertion();
        }
        if (!probes_.recognizerFinishing()) {
            // A recognizer that has just finished sent its text through the main queue: that
            // text is handed on (and its insertion begun) before the quit goes on.
            watch_.cancel();
            deadline_ = main_.postAfter(Duration(0), [this] { waitForInsertion(); });
            return;
        }
        if (!toldOfTheRecognizer_) {
            toldOfTheRecognizer_ = true;
            diag::line("🔧", kType, std::string_view("The recognizer is still working on the dictation; quitting once its text is in"));
        }
    });
}

void DictationQuit::waitForInsertion()
{
    deadline_.cancel();
    limit_.cancel();
    watch_.cancel();
    if (!probes_.inserting())
        return quit();
    diag::line("🔧", kType, std::string_view("Waiting for the dictated text to be inserted before quitting"));
    deadline_ = main_.postAfter(seconds(insertionWait), [this] { quit(); });
    watch_ = main_.startTimer(seconds(pollInterval), [this] {
        if (!probes_.inserting())
            return quit();
        if (probes_.insertionWaitsForBusyTarget())
            deadline_ = main_.postAfter(seconds(insertionWait), [this] { quit(); });
    });
}

void DictationQuit::quit()
{
    deadline_.cancel();
    limit_.cancel();
    watch_.cancel();
    probes_.quit();
}

}  // namespace murmo
