#include "FakeSpeechPlatform.h"
#include "../manager/Fakes.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "core/SettingsStore.h"
#include "speech/EngineFactory.h"
#include "speech/SpeechManager.h"

#include <gtest/gtest.h>

#include <map>

using namespace murmo;
using namespace murmo::testing;

namespace {

// The built-in engines as the application makes them, behind the speech manager, over a
// recognizer that answers when the test says: as the real one on a busy machine, it may still be
// decoding a dictation when the next one starts, and each session decodes on a thread of its own,
// so a short later dictation may be done before a long earlier one.
class BuiltInEnginesQuickSuccessionTest : public ::testing::TestWithParam<EngineType> {
protected:
    void SetUp() override
    {
        diag::setOutputSink([](const std::string&) {});
        // Like the real recognizer: every answer holds the whole session so far.
        platform->wholeTranscripts = true;
        EngineEnvironment environment{&queue, {&queue, &queue, nullptr, nullptr, nullptr}, settings.get(),
                                      platform.platform,
                                      [](const std::optional<QString>&) {
                                          return std::make_unique<UnavailableEngine>(EngineType::whisper, QString());
                                      },
                                      {}, {}};
        factory = std::make_unique<EngineFactory>(environment);
        manager = std::make_unique<SpeechManager>(
            SpeechManager::Dependencies{queue, *settings, notifications, screen, factory->maker(), queue});
        manager->switchEngine(GetParam(), std::nullopt);
        queue.runUntilIdle();
        ASSERT_EQ(manager->activeEngineType(), GetParam());
    }
    void TearDown() override
    {
        manager.reset();
        diag::setOutputSink(nullptr);
    }

    void start(const std::string& tag)
    {
        manager->startTranscription(mic.audioBufferPublisher(),
                                    [this, tag](const FinalText& final) { finals[tag].push_back(final.text); });
        queue.runUntilIdle();
        ASSERT_TRUE(manager->isTranscribing());
    }
    void stop()
    {
        manager->stopTranscription();
        queue.runUntilIdle();
    }
    std::size_t sessionsStarted() const
    {
        return GetParam() == EngineType::appleSpeech ? platform.platform->lastMade->started.size()
                                                     : platform.platform->analyzers.size();
    }
    // The recognizer's answer for the dictation started `index`-th (from 0) since `base`.
    void answer(std::size_t index, const QString& text, bool isFinal)
    {
        index += base;
        if (GetParam() == EngineType::appleSpeech) {
            platform->lastMade->deliverTo(index, text, isFinal);
        } else {
            auto analyzer = platform->analyzers.at(index).lock();
            ASSERT_TRUE(analyzer);
            analyzer->result(text, AnalyzerTimeRange{0, 16000, 16000});
            if (isFinal)
                analyzer->finish(std::nullopt, 1.0);
        }
        queue.runUntilIdle();
    }

    using Finals = std::vector<QString>;
    ManualScheduler queue;
    FakePlatform platform;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    NotificationCenter notifications;
    murmo::test::FakeScreenText screen;
    murmo::test::FakeAudioSource mic;
    std::unique_ptr<EngineFactory> factory;
    std::unique_ptr<SpeechManager> manager;
    std::map<std::string, Finals> finals;
    std::size_t base = 0;
};

}  // namespace

// The decode of the first dictation outlasts the start of the next (and every fixed wait): each
// dictation still gets its own final text, once, and the second never shows the first's words.
TEST_P(BuiltInEnginesQuickSuccessionTest, EachDictationKeepsItsOwnFinalText)
{
    struct Case {
        const char* name;
        bool secondStoppedFirst;  // the second dictation stops before the first's final is in
        bool secondDoneFirst;     // and its (shorter) decode ends before the first's
    };
    const Case cases[] = {
        {"the first ends while the second runs", false, false},
        {"both stopped before the first ends", true, false},
        {"the second's decode ends first", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finals.clear();
        base = sessionsStarted();
        start("A");
        answer(0, "please send", false);
        stop();
        queue.advanceSeconds(0.3);

        start("B");
        EXPECT_EQ(manager->transcribedText(), "");
        answer(1, "we will", false);
        answer(0, "please send the report", false);
        queue.advanceSeconds(5.0);  // the first is still decoding
        EXPECT_EQ(manager->transcribedText(), "we will");
        EXPECT_TRUE(finals["A"].empty()) << "no partial stands in for a final still coming";

        if (c.secondStoppedFirst)
            stop();
        if (c.secondDoneFirst) {
            answer(1, "we will meet", true);
            queue.advanceSeconds(5.0);
            EXPECT_TRUE(finals["A"].empty());
            EXPECT_TRUE(finals["B"].empty());
        }
        answer(0, "please send the report today", true);
        EXPECT_EQ(finals["A"], Finals{"please send the report today"});
        if (!c.secondStoppedFirst) {
            EXPECT_TRUE(manager->isTranscribing()) << "the second goes on";
            EXPECT_EQ(manager->transcribedText(), "we will");
            stop();
        }
        if (!c.secondDoneFirst)
            answer(1, "we will meet", true);
        queue.advanceSeconds(5.0);
        EXPECT_EQ(finals["A"], Finals{"please send the report today"});
        EXPECT_EQ(finals["B"], Finals{"we will meet"});
        EXPECT_FALSE(manager->isTranscribing());
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, BuiltInEnginesQuickSuccessionTest,
                         ::testing::Values(EngineType::appleSpeech, EngineType::appleSpeechAnalyzer));
