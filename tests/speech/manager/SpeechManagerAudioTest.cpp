#include "SpeechManagerFixture.h"
#include "TestAudio.h"
#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"

#include <QTemporaryDir>

#include <algorithm>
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

// Everything an engine was given, as samples in order.
std::vector<float> samplesOf(const std::vector<AudioBuffer>& buffers)
{
    std::vector<float> all;
    for (const auto& buffer : buffers)
        all.insert(all.end(), buffer.floatSamples().begin(), buffer.floatSamples().end());
    return all;
}

// Whisper holds the dictations begun while its model loads. When the load fails, they are not
// lost: the built-in recognizer stands in and hears each from its start, the one still running
// going on with the microphone, in the order they were begun. The failure may reach the manager
// through the engine's error, or first through the key let go or the next dictation.
TEST_F(SpeechManagerAudioTest, DictationsHeldByAnEngineThatCannotGetReadyGoToTheBuiltInRecognizer)
{
    enum class Noticed { byTheError, byTheKeyLetGo, byTheNextDictation };
    struct Case {
        const char* name;
        Noticed noticed;
    };
    for (const Case c : {Case{"the error", Noticed::byTheError}, Case{"the key let go", Noticed::byTheKeyLetGo},
                         Case{"the next dictation", Noticed::byTheNextDictation}}) {
        SCOPED_TRACE(c.name);
        finals.clear();
        told.clear();
        whisperModelsLoad = true;
        makeWithWhisper();
        FakeEngine& whisper = engine();
        const auto whisperLog = whisper.log;
        start("A");
        feed(chunks(sine(48000, 9600), 48000, 960));
        converter.runUntilIdle();
        manager->stopTranscription();
        converter.runUntilIdle();
        const bool bWaitsToo = c.noticed != Noticed::byTheNextDictation;
        if (bWaitsToo) {
            start("B");
            feed(chunks(sine(48000, 4800, 300.0), 48000, 960));
            converter.runUntilIdle();
        }
        EXPECT_TRUE(finals.empty());
        const std::vector<float> heldByWhisper = samplesOf(whisperLog->buffers);
        ASSERT_FALSE(heldByWhisper.empty());

        whisper.failPreparation("The model could not be loaded.", c.noticed == Noticed::byTheError);
        switch (c.noticed) {
        case Noticed::byTheError:
            main.runUntilIdle();
            break;
        case Noticed::byTheKeyLetGo:
            manager->stopTranscription();
            break;
        case Noticed::byTheNextDictation:
            start("B");
            break;
        }
        ASSERT_EQ(manager->activeEngineType(), EngineType::appleSpeech);
        EXPECT_TRUE(manager->standInReason().contains("could not be loaded")) << manager->standInReason().toStdString();
        EXPECT_TRUE(manager->standInReasonOnModelsPane().contains("could not be loaded. Choose it again below"))
            << manager->standInReasonOnModelsPane().toStdString();
        EXPECT_EQ(settings->string(settings_keys::selectedEngine), "whisper") << "the choice stays";
        FakeEngine& builtIn = engine();
        const auto builtInLog = builtIn.log;
        EXPECT_EQ(builtInLog->starts, 2);
        // Whatever Whisper was given, the built-in recognizer is given too, in the same order.
        const std::vector<float> heard = samplesOf(builtInLog->buffers);
        ASSERT_GE(heard.size(), heldByWhisper.size());
        EXPECT_TRUE(std::equal(heldByWhisper.begin(), heldByWhisper.end(), heard.begin()));

        if (c.noticed == Noticed::byTheError) {
            // B still runs: the microphone goes on reaching it.
            EXPECT_TRUE(manager->isTranscribing());
            const auto before = builtInLog->buffers.size();
            feed(chunks(sine(48000, 4800, 300.0), 48000, 960));
            converter.runUntilIdle();
            EXPECT_GT(builtInLog->buffers.size(), before);
            manager->stopTranscription();
        }
        if (c.noticed == Noticed::byTheNextDictation) {
            mic.send(AudioBuffer::fromFloat(AudioFormat::floatMono(48000), sine(48000, 960)));
            EXPECT_EQ(builtInLog->buffers.back().format(), AudioFormat::floatMono(48000)) << "B runs on it directly";
            manager->stopTranscription();
        }
        EXPECT_EQ(builtInLog->stops, 2);
        builtIn.sendResult("alpha", true);
        builtIn.sendResult("bravo", true);
        main.runUntilIdle();
        EXPECT_EQ(finals["A"], std::vector<QString>{"alpha"});
        EXPECT_EQ(finals["B"], std::vector<QString>{"bravo"});
        ASSERT_EQ(told["A"].size(), 1u);
        EXPECT_EQ(told["A"][0].engine, EngineType::appleSpeech);
        EXPECT_FALSE(told["A"][0].model.has_value());
        manager.reset();
    }
}

// The model is switched while a dictation waits for the old one to load: the new engine hears it
// from its start. A new Whisper model that loads in turn holds it again until it is ready.
TEST_F(SpeechManagerAudioTest, ADictationWaitingForAModelGoesToTheEngineChosenMeanwhile)
{
    struct Case {
        const char* name;
        QString engine;
        QString model;
        EngineType type;
    };
    for (const Case& c : {Case{"the built-in engine", "appleSpeechAnalyzer", "", EngineType::appleSpeechAnalyzer},
                          Case{"another Whisper model", "whisper", "base", EngineType::whisper}}) {
        SCOPED_TRACE(c.name);
        finals.clear();
        told.clear();
        whisperModelsLoad = true;
        downloadedModels.insert("base");
        makeWithWhisper();
        const auto firstLog = engine().log;
        start("A");
        feed(chunks(sine(48000, 9600), 48000, 960));
        converter.runUntilIdle();
        manager->stopTranscription();
        converter.runUntilIdle();
        const std::vector<float> heldByTheFirst = samplesOf(firstLog->buffers);

        notifications.post("EngineChanged", {{"engineType", c.engine}, {"modelId", c.model}});
        ASSERT_EQ(manager->activeEngineType(), c.type);
        FakeEngine& next = engine();
        EXPECT_EQ(next.log->starts, 1);
        EXPECT_EQ(next.log->stops, 1);
        EXPECT_EQ(samplesOf(next.log->buffers), heldByTheFirst);
        main.runUntilIdle();
        EXPECT_TRUE(finals.empty()) << "the dictation is not ended without its text";

        next.preparing = false;
        next.sendResult("alpha", true);
        main.runUntilIdle();
        EXPECT_EQ(finals["A"], std::vector<QString>{"alpha"});
        ASSERT_EQ(told["A"].size(), 1u);
        EXPECT_EQ(told["A"][0].engine, c.type);
        manager.reset();
    }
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
