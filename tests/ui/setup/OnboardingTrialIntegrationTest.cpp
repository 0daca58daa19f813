#include "bench/dictation/DictationRig.h"
#include "core/Diagnostics.h"
#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"
#include "platform/speech/SpeechFixtures.h"
#include "platform/speech/SpeechPlatform.h"
#include "support/QtTestUtils.h"
#include "ui/setup/OnboardingDictationSession.h"
#include "ui/setup/SetupFakes.h"
#include "ui/setup/SetupTexts.h"
#include "ui/setup/TrialManagers.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

// The sample sentence, spoken, through a microphone that plays it, the trial's own speech manager
// and the built-in recognizer: the take ends with a cleaned transcript, and ending the setup lets
// go of the recognizer. Cleanup is on and no language model runs, as on most machines: the trial
// shows what a real dictation's note gets then, the built-in rules' text.
TEST(OnboardingTrialIntegrationTest, SpokenSampleSentenceThroughTheBuiltInRecognizer)
{
    const QString missing = murmo::testing::SpeechFiles::missingTool();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    murmo::testing::SpeechFiles files;
    const QString path = files.speak(QStringLiteral("sample"), setuptexts::sampleSentence());
    QString error;
    const auto audio = bench::readAudioFile(path, &error);
    ASSERT_TRUE(audio) << error.toStdString();

    diag::setOutputSink([](const std::string&) {});
    MainThreadScheduler& main = MainThreadScheduler::instance();
    auto settings = SettingsStore::inMemory();
    settings->setString(settings_keys::selectedEngine, QStringLiteral("appleSpeechAnalyzer"));
    qputenv("MURMO_LLM", "none");
    NotificationCenter notifications;
    bench::PlaybackCapture capture(*audio, main);
    test::FakePermissions permissions;
    int made = 0;
    EngineQueues engineQueues;
    OnboardingDictationSession session({main, *settings, permissions, capture,
                                        [&]() -> std::unique_ptr<SpeechControl> {
                                            ++made;
                                            EngineEnvironment engines;
                                            engines.main = &main;
                                            engines.queues = engineQueues.schedulers();
                                            engines.settings = settings.get();
                                            engines.platform = speechplatform::load();
                                            return makeTrialSpeech(main, *settings, notifications,
                                                                   std::make_unique<bench::NoScreenText>(),
                                                                   std::move(engines));
                                        },
                                        [&] { return makeTrialTidying(main, *settings); }});
    capture.onPlayedToEnd = [&] { session.stopRecording(); };

    session.toggleRecording();
    ASSERT_TRUE(test::waitUntil([&] { return session.isRecording() || session.errorMessage(); }))
        << "the take did not start";
    ASSERT_FALSE(session.errorMessage()) << session.errorMessage()->toStdString();
    const bool done = test::waitUntil(
        [&] { return session.hasCompletedDemo() || (session.errorMessage() && !session.isFinishing()); },
        std::chrono::seconds(90));
    capture.stopCapture();
    diag::setOutputSink(nullptr);

    ASSERT_TRUE(done);
    EXPECT_FALSE(session.errorMessage().has_value()) << session.errorText().toStdString();
    EXPECT_TRUE(session.hasCompletedDemo());
    const QString shown = session.displayedTranscript();
    ASSERT_FALSE(shown.trimmed().isEmpty());
    // The recognizer gives lower-case words without punctuation; the rules capitalise and end them.
    EXPECT_TRUE(shown.front().isUpper()) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QLatin1Char('.'))) << shown.toStdString();
    EXPECT_EQ(session.statusMessage(), setuptexts::readyAnywhere());
    EXPECT_EQ(made, 1);

    session.releaseManagers();
    EXPECT_FALSE(session.hasSpeechManager());
}

}  // namespace
}  // namespace murmo
