#include "bench/transcribe_file/FileTranscription.h"
#include "bench/transcribe_file/SpeechManagerTarget.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "platform/speech/SpeechFixtures.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/AppleSpeechEngine.h"
#include "speech/EngineFactory.h"
#include "speech/SpeechManager.h"

#include <gtest/gtest.h>

using namespace murmo;

namespace {

// The speech manager running the legacy engine on the built-in recognizer, made as the
// application makes it.
struct LegacyManager {
    LegacyManager(SettingsStore& settings, std::shared_ptr<speechplatform::SpeechPlatform> platform)
        : factory({&MainThreadScheduler::instance(), queues.schedulers(), &settings, std::move(platform), nullptr, {}, {}}),
          manager({MainThreadScheduler::instance(), settings, notifications, screen, factory.maker(), converter})
    {
        manager.switchEngine(EngineType::appleSpeech, std::nullopt);
    }
    EngineQueues queues;
    EngineFactory factory;
    NotificationCenter notifications;
    bench::NoScreenText screen;
    SerialQueue converter{"com.murmo.audioconverter"};
    SpeechManager manager;
};

class TranscribeFileThroughManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = murmo::testing::SpeechFiles::missingTool();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        diag::setOutputSink([](const std::string&) {});
    }
    void TearDown() override { diag::setOutputSink(nullptr); }

    bench::FileAudio spoken(const QString& text)
    {
        QString error;
        const auto audio = bench::readAudioFile(files.speak("spoken", text), &error);
        EXPECT_TRUE(audio) << error.toStdString();
        return audio.value_or(bench::FileAudio{});
    }

    murmo::testing::SpeechFiles files;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
};

}  // namespace

// A spoken file through the speech manager in front of the built-in recognizer, as
// murmo-transcribe-file runs it: partials arrive and exactly one final text, not empty.
TEST_F(TranscribeFileThroughManagerTest, BuiltInRecognizerGivesOneFinalText)
{
    const bench::FileAudio audio = spoken("Please send the report to our group today.");
    LegacyManager legacy(*settings, speechplatform::load());
    ASSERT_EQ(legacy.manager.activeEngineType(), EngineType::appleSpeech);

    bench::SpeechManagerTarget target(legacy.manager);
    const bench::RunReport report = bench::transcribe(target, audio, bench::RunOptions::waitingUpTo(120));
    EXPECT_TRUE(report.firstPartialMs.has_value());
    EXPECT_EQ(report.finalCount, 1);
    EXPECT_FALSE(report.finalText.trimmed().isEmpty());
    EXPECT_FALSE(legacy.manager.isTranscribing());
}

// A long dictation fed faster than it plays leaves the recognizer decoding for seconds after the
// stop (as a busy machine does with a short one). The manager's text is still the recognizer's
// whole final text, not the partial it held 1.2 s after the stop.
TEST_F(TranscribeFileThroughManagerTest, TheTextDoesNotDependOnHowLongTheRecognizerTakes)
{
    const bench::FileAudio audio = spoken(
        "Please send the report to our group today. We will meet at the station tomorrow morning. "
        "The weather was cold and windy all week. She bought three apples and a loaf of bread. "
        "Our team finished the project before the deadline. The train leaves at seven in the evening.");
    const auto platform = speechplatform::load();
    AppleSpeechEngine direct(MainThreadScheduler::instance(), *settings, platform);
    bench::EngineTarget directTarget(direct);
    const bench::RunReport expected = bench::transcribe(directTarget, audio, bench::RunOptions::waitingUpTo(120));
    ASSERT_EQ(expected.finalCount, 1);

    // A recognizer of its own: a dictation starts from what the last one on the same recognizer
    // learnt of the voice, and this one is to start where the direct run started.
    LegacyManager legacy(*settings, speechplatform::load());
    ASSERT_EQ(legacy.manager.activeEngineType(), EngineType::appleSpeech);
    bench::SpeechManagerTarget target(legacy.manager);
    const bench::RunReport report = bench::transcribe(target, audio, bench::RunOptions::waitingUpTo(120));
    EXPECT_EQ(report.finalCount, 1);
    EXPECT_EQ(report.finalText.toStdString(), expected.finalText.toStdString());
}
