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

#include <filesystem>
#include <mutex>

using namespace murmo;

namespace {

std::string fixtureFolder() { return MURMO_WHISPER_FIXTURES_DIR; }

// The engine on the fixture model, loaded, with a dictation of a fixture clip at hand.
class WhisperEngineRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string model = fixtureFolder() + "/model-f16.bin";
        diag::setSystemLogSink([](const std::string&) {});

        ASSERT_TRUE(models.isValid());
        const QString folder = models.filePath(QStringLiteral("whisper-fixture"));
        std::filesystem::create_directories(folder.toStdString());
        std::filesystem::create_symlink(model, folder.toStdString() + "/ggml-fixture.bin");

        whisper::WhisperError wavError;
        ASSERT_TRUE(whisper::readWavFile(fixtureFolder() + "/short1.wav", wav, wavError)) << wavError;
        ASSERT_EQ(wav.sampleRate, 16000);

        engines.main = &MainThreadScheduler::instance();
        engines.queues = queues.schedulers();
        engines.settings = settings.get();
        WhisperEngineEnvironment env = EngineFactory::whisperEnvironment(engines);
        env.modelFolder = [folder](const QString&) { return folder; };
        env.isModelDownloaded = [](const QString& id) { return id == QLatin1String("whisper-fixture"); };
        engine = std::make_unique<WhisperEngine>(QStringLiteral("whisper-fixture"), std::move(env));

        subscriptions.push_back(engine->transcriptionPublisher().subscribe(
            MainThreadScheduler::instance(), [this](const TranscriptionResult& result) {
                std::lock_guard lock(mutex);
                results.push_back(result);
            }));
        subscriptions.push_back(
            engine->errorPublisher().subscribe(MainThreadScheduler::instance(), [this](const Error& error) {
                std::lock_guard lock(mutex);
                errors.push_back(error);
            }));

        ASSERT_TRUE(test::waitUntil([&] { return engine->isModelLoaded() || !errors.empty(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(errors.empty()) << errors[0].description.toStdString();
    }

    void TearDown() override
    {
        subscriptions.clear();
        engine.reset();
        diag::setSystemLogSink(nullptr);
    }

    // Dictates the clip and waits for the final result.
    TranscriptionResult dictate()
    {
        results.clear();
        Subject<AudioBuffer> audio;
        engine->start(audio);
        EXPECT_TRUE(engine->isTranscribing());
        // 20 ms buffers, as the speech manager hands them over.
        for (std::size_t at = 0; at < wav.samples.size(); at += 320) {
            const std::size_t end = std::min(wav.samples.size(), at + 320);
            audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000),
                                              std::vector<float>(wav.samples.begin() + at, wav.samples.begin() + end)));
        }
        engine->stop();
        EXPECT_FALSE(engine->isTranscribing());
        EXPECT_TRUE(test::waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return std::any_of(results.begin(), results.end(), [](const auto& x) { return x.isFinal; });
            },
            std::chrono::seconds(60)));
        std::lock_guard lock(mutex);
        return results.empty() ? TranscriptionResult{} : results.back();
    }

    QTemporaryDir models;
    whisper::WavAudio wav;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    EngineQueues queues;
    EngineEnvironment engines;
    std::unique_ptr<WhisperEngine> engine;
    std::vector<Subscription> subscriptions;
    std::mutex mutex;
    std::vector<TranscriptionResult> results;
    std::vector<Error> errors;
};

TEST_F(WhisperEngineRuntimeTest, ADictationOnTheFixtureModelEndsWithAFinalResult)
{
    const TranscriptionResult final = dictate();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(final.isFinal);
    EXPECT_FALSE(final.text.isEmpty());
    EXPECT_EQ(final.engineType, EngineType::whisper);
    EXPECT_GE(final.confidence, 0.0f);
    EXPECT_LE(final.confidence, 1.0f);
}

// The screen words reach the runtime as the model's own tokens and change what it hears.
TEST_F(WhisperEngineRuntimeTest, ScreenWordsConditionTheDictation)
{
    const TranscriptionResult plain = dictate();
    engine->setContextualStrings({QStringLiteral("Murmo"), QStringLiteral("Kubernetes"), QStringLiteral("Zürich")});
    EXPECT_EQ(engine->promptTokens(), (std::vector<int>{9373, 3280, 23145, 1176, 1655, 480}));
    const TranscriptionResult hinted = dictate();
    engine->setContextualStrings({});
    EXPECT_TRUE(engine->promptTokens().empty());
    const TranscriptionResult plainAgain = dictate();

    std::lock_guard lock(mutex);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(plain.text.isEmpty());
    EXPECT_FALSE(hinted.text.isEmpty());
    EXPECT_NE(hinted.text, plain.text);
    EXPECT_EQ(plainAgain.text, plain.text);
}

}  // namespace
