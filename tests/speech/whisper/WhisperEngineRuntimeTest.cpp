// The engine on the real Whisper runtime, its own processing queue and real threads, with the
// random-weight fixture model: the text is meaningless, but a whole dictation must go through.

#include "speech/WhisperEngine.h"
#include "speech/EngineFactory.h"

#include "core/Diagnostics.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "support/QtTestUtils.h"
#include "whisper/WavFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <mutex>

using namespace murmo;

namespace {

std::string fixtureFolder()
{
    const char* overridden = std::getenv("MURMO_SHARED_FIXTURES_DIR");
    return std::string(overridden && *overridden ? overridden : MURMO_SHARED_FIXTURES_DIR) + "/whisper";
}

TEST(WhisperEngineRuntimeTest, ADictationOnTheFixtureModelEndsWithAFinalResult)
{
    const std::string model = fixtureFolder() + "/model-f16.bin";
    if (!std::filesystem::exists(model))
        GTEST_SKIP() << "no Whisper fixture model in " << fixtureFolder();
    diag::setSystemLogSink([](const std::string&) {});

    QTemporaryDir models;
    ASSERT_TRUE(models.isValid());
    const QString folder = models.filePath(QStringLiteral("whisper-fixture"));
    std::filesystem::create_directories(folder.toStdString());
    std::filesystem::create_symlink(model, folder.toStdString() + "/ggml-fixture.bin");

    whisper::WavAudio wav;
    whisper::WhisperError wavError;
    ASSERT_TRUE(whisper::readWavFile(fixtureFolder() + "/short1.wav", wav, wavError)) << wavError;
    ASSERT_EQ(wav.sampleRate, 16000);

    auto settings = SettingsStore::inMemory();
    EngineQueues queues;
    EngineEnvironment engines;
    engines.main = &MainThreadScheduler::instance();
    engines.queues = queues.schedulers();
    engines.settings = settings.get();
    WhisperEngineEnvironment env = EngineFactory::whisperEnvironment(engines);
    env.modelFolder = [folder](const QString&) { return folder; };
    env.isModelDownloaded = [](const QString& id) { return id == QLatin1String("whisper-fixture"); };
    WhisperEngine engine(QStringLiteral("whisper-fixture"), std::move(env));

    std::mutex mutex;
    std::vector<TranscriptionResult> results;
    std::vector<Error> errors;
    Subscription r = engine.transcriptionPublisher().subscribe(MainThreadScheduler::instance(),
                                                               [&](const TranscriptionResult& result) {
                                                                   std::lock_guard lock(mutex);
                                                                   results.push_back(result);
                                                               });
    Subscription e = engine.errorPublisher().subscribe(MainThreadScheduler::instance(), [&](const Error& error) {
        std::lock_guard lock(mutex);
        errors.push_back(error);
    });

    ASSERT_TRUE(test::waitUntil([&] { return engine.isModelLoaded() || !errors.empty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(errors.empty()) << errors[0].description.toStdString();

    Subject<AudioBuffer> audio;
    engine.start(audio);
    ASSERT_TRUE(engine.isTranscribing());
    // 20 ms buffers, as the speech manager hands them over.
    for (std::size_t at = 0; at < wav.samples.size(); at += 320) {
        const std::size_t end = std::min(wav.samples.size(), at + 320);
        audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000),
                                          std::vector<float>(wav.samples.begin() + at, wav.samples.begin() + end)));
    }
    engine.stop();
    EXPECT_FALSE(engine.isTranscribing());

    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return std::any_of(results.begin(), results.end(), [](const auto& x) { return x.isFinal; });
        },
        std::chrono::seconds(60)));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(results.back().text.isEmpty());
    EXPECT_EQ(results.back().engineType, EngineType::whisper);
    EXPECT_GE(results.back().confidence, 0.0f);
    EXPECT_LE(results.back().confidence, 1.0f);
    diag::setSystemLogSink(nullptr);
}

}  // namespace
