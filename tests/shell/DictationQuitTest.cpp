#include "shell/DictationQuit.h"

#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"

#include <gtest/gtest.h>

#include <optional>

namespace murmo {
namespace {

// A quit during a dictation, on virtual time: when the process ends, given when the dictation's
// final text comes, how long the recognizer works on it and how long its insertion takes.
TEST(DictationQuitTest, TheQuitWaitsForTheFinalTextAndItsInsertion)
{
    struct Case {
        const char* name;
        std::optional<double> finalAt;       // none: never
        double recognizerWorksUntil;         // 0: not working after the stop
        double insertedAfterTheFinal;        // how long the insertion takes
        double quitsAt;
        double targetBusyAfterTheFinal = 0;  // how long its target has not handled the paste keys
    };
    const double wait = DictationQuit::finalWait;
    const Case cases[] = {
        {"final at once, nothing to insert", 0.5, 0, 0, 0.5},
        {"final after a while, then its insertion", 4.0, 4.0, 1.0, 5.0},
        {"an insertion that never ends is given up on", 4.0, 4.0, 100, 4.0 + DictationQuit::insertionWait},
        // A starved terminal takes its paste 5 s after the final: the wait counts from when it
        // has handled the keys.
        {"a paste into a busy target is waited for", 4.0, 4.0, 5.0, 9.0, 4.5},
        {"a target that handled its keys and still takes nothing", 4.0, 4.0, 100,
         4.0 + 4.5 + DictationQuit::insertionWait, 4.5},
        {"no final and nobody working on one", std::nullopt, 0, 0, wait},
        // A busy machine: the recognizer still works through the audio when the wait is over.
        {"the recognizer's final after the wait", 45.0, 45.0, 0, 45.0},
        {"the recognizer gives up after the wait", std::nullopt, 30.0, 0, 30.0},
        {"a recognizer that never ends is given up on", std::nullopt, 1e9, 0, DictationQuit::recognizerWaitLimit},
    };
    diag::setOutputSink([](const std::string&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler main;
        std::optional<double> quitAt;
        const auto now = [&] { return std::chrono::duration<double>(main.now()).count(); };
        DictationQuit quit(main, {[&] { return !c.finalAt || now() < *c.finalAt; },
                                  [&] { return now() < c.recognizerWorksUntil; },
                                  [&] { return c.finalAt && now() < *c.finalAt + c.insertedAfterTheFinal; },
                                  [&] { return c.finalAt && now() < *c.finalAt + c.targetBusyAfterTheFinal; },
                                  [&] {
                                      EXPECT_FALSE(quitAt) << "quit twice";
                                      quitAt = now();
                                  }});
        quit.start();
        for (int step = 0; step < 200 * 100 && !quitAt; ++step)
            main.advanceSeconds(0.01);
        ASSERT_TRUE(quitAt);
        EXPECT_NEAR(*quitAt, c.quitsAt, 2 * DictationQuit::pollInterval);
        main.advanceSeconds(60);
    }
    diag::setOutputSink(nullptr);
}

// The recognizer finishes just as the quit looks after the wait: its text is then still on its
// way through the main queue, and it is inserted before the process ends.
TEST(DictationQuitTest, ATextOnItsWayWhenTheRecognizerFinishesIsInsertedFirst)
{
    diag::setOutputSink([](const std::string&) {});
    ManualScheduler main;
    bool finalIn = false;
    bool finalSent = false;
    int insertions = 0;
    bool quit = false;
    DictationQuit waiting(main, {[&] { return !finalIn; },
                                 [&] {
                                     if (main.now() < seconds(30))
                                         return true;
                                     if (!finalSent) {
                                         finalSent = true;
                                         main.post([&] {
                                             finalIn = true;
                                             insertions = 1;
                                         });
                                     }
                                     return false;
                                 },
                                 [&] { return insertions > 0; },
                                 [] { return false; },
                                 [&] { quit = true; }});
    waiting.start();
    while (!quit && main.now() < seconds(31))
        main.advanceSeconds(0.01);
    EXPECT_TRUE(finalIn);
    EXPECT_FALSE(quit) << "quit while the text was being inserted";
    insertions = 0;
    main.advanceSeconds(DictationQuit::pollInterval * 2);
    EXPECT_TRUE(quit);
    diag::setOutputSink(nullptr);
}

}  // namespace
}  // namespace murmo
