#include "bench/transcribe_file/FileTranscription.h"
#include "bench/transcribe_file/SpeechManagerTarget.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "platform/speech/SpeechFixtures.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/EngineFactory.h"
#include "speech/SpeechManager.h"

#include <gtest/gtest.h>

using namespace murmo;

namespace {

// A spoken file through the speech manager in front of the built-in recognizer, as
// murmo-transcribe-file runs it: partials arrive and exactly one final text, not empty.
TEST(TranscribeFileThroughManagerTest, BuiltInRecognizerGivesOneFinalText)
{
    const QString missing = murmo::testing::SpeechFiles::missingTool();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    murmo::testing::SpeechFiles files;
    const QString path = files.speak("sentence", "Please send the report to our group today.");
    QString error;
    const auto audio = bench::readAudioFile(path, &error);
    ASSERT_TRUE(audio) << error.toStdString();

    diag::setOutputSink([](const std::string&) {});
    auto settings = SettingsStore::inMemory();
    EngineQueues queues;
    EngineFactory factory({&MainThreadScheduler::instance(), queues.schedulers(), settings.get(), speechplatform::load(), nullptr, {}, {}});
    NotificationCenter notifications;
    bench::NoScreenText screen;
    SerialQueue converter("com.murmo.audioconverter");
    SpeechManager manager({MainThreadScheduler::instance(), *settings, notifications, screen, factory.maker(), converter});
    manager.switchEngine(EngineType::appleSpeech, std::nullopt);
    ASSERT_EQ(manager.activeEngineType(), EngineType::appleSpeech);

    bench::SpeechManagerTarget target(manager);
    const bench::RunReport report = bench::transcribe(target, *audio, bench::RunOptions{false, 0.02, 120});
    diag::setOutputSink(nullptr);
    EXPECT_TRUE(report.firstPartialMs.has_value());
    EXPECT_EQ(report.finalCount, 1);
    EXPECT_FALSE(report.finalText.trimmed().isEmpty());
    EXPECT_FALSE(manager.isTranscribing());
}

}  // namespace
