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

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace murmo {
namespace {

// The trial's own speech manager, made as the application makes it; `whisperFixtureFolder` holds
// the one downloaded Whisper model, "whisper-fixture" (none when empty).
std::unique_ptr<SpeechControl> trialSpeech(SettingsStore& settings, NotificationCenter& notifications,
                                           EngineQueues& queues, const QString& whisperFixtureFolder)
{
    MainThreadScheduler& main = MainThreadScheduler::instance();
    EngineEnvironment engines;
    engines.main = &main;
    engines.queues = queues.schedulers();
    engines.settings = &settings;
    engines.platform = speechplatform::load();
    if (!whisperFixtureFolder.isEmpty()) {
        engines.isModelDownloaded = [](const QString& id) { return id == QLatin1String("whisper-fixture"); };
        engines.modelFolder = [whisperFixtureFolder](const QString&) { return whisperFixtureFolder; };
    }
    return makeTrialSpeech(main, settings, notifications, std::make_unique<bench::NoScreenText>(), std::move(engines));
}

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
                                            return trialSpeech(*settings, notifications, engineQueues, {});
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

// Whisper chosen in the setup, on the fixture model (random weights: the words are meaningless):
// the trial's speech manager is made at the first take and only then starts loading the model.
// That first take waits for the model and goes through; it is never refused with an empty reason.
TEST(OnboardingTrialIntegrationTest, TheFirstWhisperTakeWaitsForTheModelAndGoesThrough)
{
    const QString fixtures = QStringLiteral(MURMO_WHISPER_FIXTURES_DIR);
    QTemporaryDir models;
    ASSERT_TRUE(models.isValid());
    const QString folder = models.filePath(QStringLiteral("whisper-fixture"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(fixtures + QStringLiteral("/model-f16.bin"), folder + QStringLiteral("/ggml-fixture.bin")));
    QString error;
    const auto audio = bench::readAudioFile(fixtures + QStringLiteral("/short1.wav"), &error);
    ASSERT_TRUE(audio) << error.toStdString();

    diag::setOutputSink([](const std::string&) {});
    diag::setSystemLogSink([](const std::string&) {});
    MainThreadScheduler& main = MainThreadScheduler::instance();
    auto settings = SettingsStore::inMemory();
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    settings->setString(settings_keys::selectedModelId, QStringLiteral("whisper-fixture"));
    settings->setString(settings_keys::selectedLanguageWhisper, QStringLiteral("en"));
    NotificationCenter notifications;
    bench::PlaybackCapture capture(*audio, main);
    test::FakePermissions permissions;
    EngineQueues engineQueues;
    OnboardingDictationSession session({main, *settings, permissions, capture,
                                        [&]() -> std::unique_ptr<SpeechControl> {
                                            return trialSpeech(*settings, notifications, engineQueues, folder);
                                        },
                                        {}});
    capture.onPlayedToEnd = [&] { session.stopRecording(); };

    session.toggleRecording();
    ASSERT_TRUE(test::waitUntil([&] { return session.isRecording() || session.errorMessage(); }, std::chrono::seconds(90)))
        << "the take neither started nor failed";
    ASSERT_FALSE(session.errorMessage()) << session.errorMessage()->toStdString();
    const bool done = test::waitUntil(
        [&] { return session.hasCompletedDemo() || (session.errorMessage() && !session.isFinishing()); },
        std::chrono::seconds(120));
    capture.stopCapture();
    diag::setOutputSink(nullptr);
    diag::setSystemLogSink(nullptr);

    ASSERT_TRUE(done);
    EXPECT_FALSE(session.errorMessage().has_value()) << session.errorText().toStdString();
    EXPECT_TRUE(session.hasCompletedDemo());
    session.releaseManagers();
}

}  // namespace
}  // namespace murmo
