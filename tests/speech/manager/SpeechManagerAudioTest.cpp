#include "SpeechManagerFixture.h"
#include "TestAudio.h"
#include "core/QtScheduler.h"

#include <QTemporaryDir>

#include <thread>

using namespace murmo;
using namespace murmo::test;

namespace {

class SpeechManagerAudioTest : public SpeechManagerFixture {
protected:
    // Whisper active: the engine wants float mono at 16 kHz.
    void makeWithWhisper()
    {
        settings = SettingsStore::inMemory({{"selectedEngine", "whisper"}, {"selectedModelId", "tiny"}});
        downloadedModels.insert("tiny");
        make();
        ASSERT_EQ(manager->activeEngineType(), EngineType::whisper);
    }

    std::vector<float> received() const
    {
        std::vector<float> all;
        for (const auto& buffer : log->buffers) {
            EXPECT_EQ(buffer.format(), AudioFormat::floatMono(16000));
            all.insert(all.end(), buffer.floatSamples().begin(), buffer.floatSamples().end());
        }
        return all;
    }

    void feed(const std::vector<AudioBuffer>& buffers)
    {
        for (const auto& buffer : buffers)
            mic.send(buffer);
    }

    std::shared_ptr<EngineLog> log;
};

TEST_F(SpeechManagerAudioTest, CaptureBuffersAreConvertedOnTheConverterQueueAndTheTailArrivesAtStop)
{
    makeWithWhisper();
    log = engine().log;
    start();
    feed(chunks(sine(48000, 48000), 48000, 4800));
    EXPECT_TRUE(log->buffers.empty()) << "nothing is converted on the capture thread";
    converter.runUntilIdle();
    ASSERT_FALSE(log->buffers.empty());
    for (const auto& buffer : log->buffers)
        EXPECT_LE(buffer.frameCount(), 1600u);

    manager->stopTranscription();
    converter.runUntilIdle();
    EXPECT_EQ(received().size(), 16000u) << "one second in, one second out";

    // Capture that goes on after the stop reaches no engine.
    const auto count = log->buffers.size();
    feed(chunks(sine(48000, 4800), 48000, 4800));
    converter.runUntilIdle();
    EXPECT_EQ(log->buffers.size(), count);
}

TEST_F(SpeechManagerAudioTest, ADictationNeverHearsTheTailOfThePreviousOne)
{
    makeWithWhisper();
    log = engine().log;
    start("A");
    feed(chunks(sine(48000, 9600, 300.0, 0.9f), 48000, 960));
    converter.runUntilIdle();
    // B starts before A's drain has run: the converter still holds A's withheld samples.
    manager->stopTranscription();
    start("B");
    converter.runUntilIdle();
    log->buffers.clear();
    feed(chunks(std::vector<float>(9600, 0.0f), 48000, 960));
    converter.runUntilIdle();
    const auto second = received();
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(rms(second), 0.0);
}

TEST_F(SpeechManagerAudioTest, AFormatChangeMidDictationRebuildsTheConverter)
{
    makeWithWhisper();
    log = engine().log;
    start();
    feed(chunks(sine(48000, 24000), 48000, 4800));
    feed(chunks(sine(44100, 22050), 44100, 4410));
    converter.runUntilIdle();
    manager->stopTranscription();
    converter.runUntilIdle();
    // Half a second of each; the first converter's withheld tail is the only loss.
    const auto frames = received().size();
    EXPECT_GT(frames, 15000u);
    EXPECT_LE(frames, 16000u);
}

TEST_F(SpeechManagerAudioTest, EnginesWithoutAPreferredFormatTakeTheCaptureBuffersUnchanged)
{
    make();
    log = engine().log;
    start();
    const auto buffer = AudioBuffer::fromFloat(AudioFormat::floatMono(48000), sine(48000, 960));
    mic.send(buffer);
    ASSERT_EQ(log->buffers.size(), 1u);
    EXPECT_EQ(log->buffers[0].floatSamples().data(), buffer.floatSamples().data()) << "not even copied";
    EXPECT_EQ(converter.pendingCount(), 0u);
}

TEST_F(SpeechManagerAudioTest, ConvertBufferReusesItsConverterWhileTheFormatsStayEqual)
{
    makeWithWhisper();
    const auto target = AudioFormat::floatMono(16000);
    std::size_t total = 0;
    for (const auto& buffer : chunks(sine(48000, 48000), 48000, 4800)) {
        auto converted = manager->convertBuffer(buffer, target);
        ASSERT_TRUE(converted);
        EXPECT_LE(converted->frameCount(), 1600u);
        total += converted->frameCount();
    }
    // A fresh converter per buffer would withhold its filter delay every time.
    EXPECT_GT(total, 16000u - 1000u);
}

TEST_F(SpeechManagerAudioTest, ConversionRunsOnTheManagersOwnQueue)
{
    settings = SettingsStore::inMemory({{"selectedEngine", "whisper"}, {"selectedModelId", "tiny"}});
    downloadedModels.insert("tiny");
    SerialQueue queue("com.murmo.audioconverter");
    manager = std::make_unique<SpeechManager>(SpeechManager::Dependencies{
        main, *settings, notifications, screen,
        [](EngineType type, const std::optional<QString>& modelId) {
            auto engine = std::make_unique<FakeEngine>(type, modelId, true);
            engine->preferredFormat = AudioFormat::floatMono(16000);
            return engine;
        },
        queue});
    start();
    mic.send(AudioBuffer::fromFloat(AudioFormat::floatMono(48000), sine(48000, 4800)));
    mic.send(AudioBuffer::fromFloat(AudioFormat::floatMono(48000), sine(48000, 4800)));
    manager->stopTranscription();
    queue.sync([] {});  // everything posted before has run
    const auto& log = *engine().log;
    ASSERT_FALSE(log.bufferThreads.empty());
    for (auto id : log.bufferThreads)
        EXPECT_NE(id, std::this_thread::get_id());
    manager.reset();
}

TEST_F(SpeechManagerAudioTest, SpokenAudioKeepsItsDurationAndEnergyThroughTheConverter)
{
    QTemporaryDir dir;
    auto speech = espeakSpeech(dir.path(), "Murmo turns speech into text on this machine.");
    if (!speech)
        GTEST_SKIP() << "espeak-ng is not installed";
    ASSERT_EQ(speech->sampleRate, 22050.0);
    ASSERT_GT(speech->samples.size(), 22050u);

    makeWithWhisper();
    log = engine().log;
    start();
    feed(chunks(speech->samples, 22050, 441));  // 20 ms capture buffers
    converter.runUntilIdle();
    manager->stopTranscription();
    converter.runUntilIdle();

    const auto out = received();
    const double inSeconds = double(speech->samples.size()) / 22050.0;
    const double outSeconds = double(out.size()) / 16000.0;
    EXPECT_NEAR(outSeconds, inSeconds, 0.001);
    EXPECT_NEAR(rms(out), rms(speech->samples), 0.02 * rms(speech->samples));
}

}  // namespace
