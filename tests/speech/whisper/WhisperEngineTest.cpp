#include "speech/WhisperEngine.h"

#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "speech/EngineFactory.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "speech/whisper/FakeWhisperPipeline.h"
#include "support/ThreadSleep.h"
#include "whisper/RandomModelSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include <unistd.h>

using namespace murmo;
using murmo::test::DecodeCall;
using murmo::test::FakePipelineScript;
using murmo::test::FakeWhisperPipeline;
using murmo::test::textOutcome;

namespace {

class WhisperEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag::setOutputSink([this](const std::string& text) { lines.push_back(text); });
        diag::setSystemLogSink([this](const std::string& text) { systemLines.push_back(text); });
    }
    void TearDown() override
    {
        engine.reset();
        diag::setOutputSink(nullptr);
        diag::setSystemLogSink(nullptr);
    }

    WhisperEngine& make(std::optional<QString> modelId = QStringLiteral("whisper-tiny"))
    {
        WhisperEngineEnvironment env;
        env.main = &main;
        env.processing = processingQueue;
        env.settings = settings.get();
        env.runLoad = [this](std::function<void()> job) { loader.post(std::move(job)); };
        env.runDecode = [this](std::function<void()> job) {
            // A decode started while another has not finished would run beside it on the pipeline.
            if (decoder.pendingCount() > 0)
                ++overlappingDecodes;
            if (beforeDecode)
                beforeDecode();
            decoder.post(std::move(job));
        };
        env.makePipeline = [this](const whisper::PipelineConfiguration& configuration) {
            loadRequests.push_back(configuration);
            if (loadOutcome)
                return loadOutcome();
            return whisper::PipelineLoad{std::make_unique<FakeWhisperPipeline>(script), {}};
        };
        env.isModelDownloaded = [this](const QString& id) { return downloaded.contains(id); };
        env.modelFolder = [this](const QString& id) {
            return modelFolder.isEmpty() ? QStringLiteral("/models/whisper/") + id : modelFolder;
        };
        engine = std::make_unique<WhisperEngine>(std::move(modelId), std::move(env));
        subscriptions.push_back(engine->transcriptionPublisher().subscribe(
            [this](const TranscriptionResult& r) { results.push_back(r); }));
        subscriptions.push_back(engine->errorPublisher().subscribe([this](const Error& e) { errors.push_back(e); }));
        return *engine;
    }

    // Lets every queued load and decode finish and their outcomes arrive (a load's outcome
    // reaches the main thread, which hands the processing queue the work it held).
    void settle()
    {
        do {
            loader.runUntilIdle();
            decoder.runUntilIdle();
            processing.runUntilIdle();
            main.runUntilIdle();
            processing.runUntilIdle();
            main.runUntilIdle();
        } while (loader.pendingCount() + decoder.pendingCount() > 0);
    }

    WhisperEngine& makeLoaded()
    {
        make();
        settle();
        EXPECT_TRUE(engine->isModelLoaded());
        return *engine;
    }

    // Sends `count` samples numbered on from the previous ones.
    void feed(std::size_t count)
    {
        std::vector<float> samples(count);
        std::iota(samples.begin(), samples.end(), static_cast<float>(nextSample));
        nextSample += count;
        audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), std::move(samples)));
        processing.runUntilIdle();
    }

    void startSession()
    {
        engine->start(audio);
        processing.runUntilIdle();
    }

    // The key let go: the dictation stops and its audio tail closes.
    void stopSessionAndItsTail()
    {
        engine->stop();
        processing.runUntilIdle();
        advance(0.2);
    }

    // Every load fails, as on a model folder without its model.
    void failLoads()
    {
        loadOutcome = [] {
            return whisper::PipelineLoad{
                nullptr, {whisper::WhisperErrorCode::modelFolderWithoutModel, "/models/x", {}, {}, {}}};
        };
    }

    // Advances the processing queue's clock without letting decodes finish.
    void advance(double s) { processing.advanceSeconds(s); }

    // A loaded engine hears 2 s, its partial decode of them finishes, `samplesAfter` more
    // arrive and the dictation stops; the stop tail has not ended yet.
    void dictateAfterAPartialThenStop(std::size_t samplesAfter)
    {
        makeLoaded();
        startSession();
        feed(32000);
        advance(2.0);
        settle();
        feed(samplesAfter);
        engine->stop();
        processing.runUntilIdle();
    }

    std::vector<TranscriptionResult> finals() const
    {
        std::vector<TranscriptionResult> out;
        for (const auto& r : results)
            if (r.isFinal)
                out.push_back(r);
        return out;
    }

    ManualScheduler main{"main"};
    ManualScheduler processing{"com.murmo.whisper.processing"};
    Scheduler* processingQueue = &processing;  // the queue the engines are given
    std::function<void()> beforeDecode;        // on the processing queue, as a decode is handed over
    ManualScheduler loader{"loader"};
    ManualScheduler decoder{"decoder"};
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::shared_ptr<FakePipelineScript> script = std::make_shared<FakePipelineScript>();
    std::function<whisper::PipelineLoad()> loadOutcome;
    std::vector<whisper::PipelineConfiguration> loadRequests;
    QSet<QString> downloaded{QStringLiteral("whisper-tiny")};
    QString modelFolder;  // empty: a folder that does not exist
    Subject<AudioBuffer> audio;
    std::size_t nextSample = 0;
    int overlappingDecodes = 0;

    std::unique_ptr<WhisperEngine> engine;
    std::vector<Subscription> subscriptions;
    std::vector<TranscriptionResult> results;
    std::vector<Error> errors;
    std::vector<std::string> lines;
    std::vector<std::string> systemLines;
};

TEST_F(WhisperEngineTest, StartWithoutADownloadedModelSendsCodeOneAndLoadsNothing)
{
    const std::vector<std::optional<QString>> ids{std::nullopt, QString(), QStringLiteral("whisper-base")};
    for (const auto& id : ids) {
        errors.clear();
        make(id);
        EXPECT_FALSE(engine->isAvailable());
        startSession();
        settle();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], (Error{"WhisperEngine", 1, "Whisper model not downloaded."}));
        EXPECT_FALSE(engine->isTranscribing());
        EXPECT_TRUE(results.empty());
    }
    EXPECT_TRUE(loadRequests.empty());
}

TEST_F(WhisperEngineTest, LoadsAtConstructionWithTheRuntimeConfiguration)
{
    make();
    EXPECT_TRUE(engine->isAvailable());
    EXPECT_TRUE(engine->isModelLoading());
    settle();
    ASSERT_EQ(loadRequests.size(), 1u);
    const auto& c = loadRequests[0];
    EXPECT_EQ(c.modelFolder, "/models/whisper/whisper-tiny");
    EXPECT_TRUE(c.prewarm);
    EXPECT_TRUE(c.load);
    EXPECT_FALSE(c.download);
    EXPECT_TRUE(engine->isModelLoaded());
    EXPECT_FALSE(engine->isModelLoading());
    EXPECT_TRUE(errors.empty());
}

// A dictation begun while the model loads is held: its samples wait for the model, and its final
// (a decode of all of them) comes after the load, however early the key was let go.
TEST_F(WhisperEngineTest, DictationsBegunDuringALoadAreHeldAndRecognisedInOrderOnceLoaded)
{
    struct Case {
        const char* name;
        bool keyHeldThroughTheLoad;
    };
    for (const Case c : {Case{"let go before the model loaded", false}, Case{"held until after it loaded", true}}) {
        SCOPED_TRACE(c.name);
        script->calls.clear();
        results.clear();
        errors.clear();
        nextSample = 0;
        make();
        startSession();
        EXPECT_TRUE(engine->isTranscribing());
        EXPECT_TRUE(engine->isModelLoading());
        EXPECT_EQ(loader.pendingCount(), 1u) << "a start during a load does not start a second one";
        feed(24000);
        advance(2.0);  // a tick without a model decodes nothing
        if (!c.keyHeldThroughTheLoad) {
            stopSessionAndItsTail();
            main.runUntilIdle();
            EXPECT_TRUE(results.empty()) << "no final before the model is there";
            EXPECT_TRUE(engine->isFinishing()) << "the text is still to come";
        }
        settle();
        if (c.keyHeldThroughTheLoad) {
            feed(8000);
            advance(2.0);
            settle();
            ASSERT_EQ(results.size(), 1u);
            EXPECT_FALSE(results[0].isFinal);
            stopSessionAndItsTail();
            settle();
        }
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(finals().size(), 1u);
        const std::size_t all = c.keyHeldThroughTheLoad ? 32000 : 24000;
        EXPECT_EQ(finals()[0].text, QStringLiteral("heard 0-%1").arg(all - 1));
        EXPECT_FALSE(engine->isFinishing());
    }
}

TEST_F(WhisperEngineTest, ASecondDictationWhileTheFirstWaitsForTheModelComesAfterIt)
{
    make();
    startSession();
    feed(16000);
    stopSessionAndItsTail();
    startSession();
    feed(16000);
    stopSessionAndItsTail();
    main.runUntilIdle();
    EXPECT_TRUE(results.empty());

    settle();
    ASSERT_EQ(finals().size(), 2u);
    EXPECT_EQ(finals()[0].text, "heard 0-15999");
    EXPECT_EQ(finals()[1].text, "heard 16000-31999");
    EXPECT_EQ(overlappingDecodes, 0);
}

// A load that fails ends the dictations held for it with its error and no final: the engine has
// no text for them, and whoever started them still has their audio. A dictation begun after the
// failure loads the model again and is held for that load.
TEST_F(WhisperEngineTest, AFailedLoadEndsTheDictationsHeldForItWithoutAFinal)
{
    failLoads();
    make();
    startSession();
    feed(16000);
    stopSessionAndItsTail();
    startSession();  // the key still held as the load fails
    feed(16000);
    settle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              (Error{"WhisperEngine", 2, "Failed to initialize Whisper runtime for this model on this device."}));
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(engine->isTranscribing());
    EXPECT_FALSE(engine->isFinishing());
    EXPECT_EQ(engine->preparationFailure(),
              QStringLiteral("Failed to initialize Whisper runtime for this model on this device."));
    feed(16000);  // no longer taken
    advance(4.0);
    settle();
    EXPECT_TRUE(script->snapshot().empty());

    loadOutcome = nullptr;
    startSession();
    EXPECT_TRUE(engine->isModelLoading());
    EXPECT_FALSE(engine->preparationFailure());
    feed(16000);
    stopSessionAndItsTail();
    settle();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(loadRequests.size(), 2u);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "heard 48000-63999");
}

TEST_F(WhisperEngineTest, AFailedLoadSendsCodeTwoAndTheNextStartLoadsAgain)
{
    failLoads();
    make();
    settle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              (Error{"WhisperEngine", 2, "Failed to initialize Whisper runtime for this model on this device."}));
    EXPECT_FALSE(engine->isModelLoaded());
    EXPECT_EQ(engine->modelLoadErrorMessage(),
              QStringLiteral("Failed to initialize Whisper runtime for this model on this device."));

    loadOutcome = nullptr;
    startSession();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(engine->isTranscribing());
    EXPECT_FALSE(engine->modelLoadErrorMessage().has_value());
    settle();
    EXPECT_TRUE(engine->isModelLoaded());
    EXPECT_EQ(loadRequests.size(), 2u);
}

TEST_F(WhisperEngineTest, ATimedOutLoadKeepsOneLoadingThreadAndItsLateResultIsDiscarded)
{
    make();
    main.advanceSeconds(119.9);
    EXPECT_TRUE(errors.empty());
    main.advanceSeconds(0.1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 2);
    EXPECT_FALSE(engine->isModelLoading());

    // The first load still runs: a start asks for a new one, which waits for it, and so does
    // the dictation.
    startSession();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(engine->isTranscribing());
    EXPECT_EQ(loader.pendingCount(), 1u);
    feed(16000);

    // The late pipeline is thrown away; the waiting load starts and wins.
    loader.runUntilIdle();
    main.runUntilIdle();
    EXPECT_FALSE(engine->isModelLoaded());
    EXPECT_EQ(loadRequests.size(), 1u);
    EXPECT_EQ(loader.pendingCount(), 1u);
    settle();
    EXPECT_TRUE(engine->isModelLoaded());
    EXPECT_EQ(loadRequests.size(), 2u);
    EXPECT_EQ(errors.size(), 1u);
    engine->stop();
    processing.runUntilIdle();
    advance(0.2);
    settle();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "heard 0-15999");
}

TEST_F(WhisperEngineTest, ALateLoadResultWithNobodyWaitingChangesNothing)
{
    make();
    main.advanceSeconds(120);
    ASSERT_EQ(errors.size(), 1u);
    settle();
    EXPECT_FALSE(engine->isModelLoaded());
    EXPECT_FALSE(engine->isModelLoading());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(engine->modelLoadErrorMessage(),
              QStringLiteral("Failed to initialize Whisper runtime for this model on this device."));
}

TEST_F(WhisperEngineTest, UnderOneSecondGetsNoPartialAndItsFinalPassDecodesEverything)
{
    makeLoaded();
    startSession();
    feed(12000);
    advance(2.0);
    settle();
    EXPECT_TRUE(script->snapshot().empty());

    engine->stop();
    EXPECT_FALSE(engine->isTranscribing());
    processing.runUntilIdle();
    feed(1000);  // inside the tail: still this dictation's
    advance(0.2);
    settle();
    // The final pass started at stop over what was held; the buffer of the tail ended it.
    const auto calls = script->snapshot();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sampleCount, 12000u);
    EXPECT_TRUE(calls[0].cancelled);
    EXPECT_EQ(calls[1].sampleCount, 13000u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isFinal);
    EXPECT_EQ(results[0].text, "heard 0-12999");
    EXPECT_FLOAT_EQ(results[0].confidence, 0.9f);
    EXPECT_EQ(results[0].engineType, EngineType::whisper);

    // Audio after the tail is no longer taken.
    feed(16000);
    advance(4.0);
    settle();
    EXPECT_EQ(script->snapshot().size(), 2u);
}

TEST_F(WhisperEngineTest, TwentySecondsGetPartialsOfTheLastSixteenSecondsAndAFinalOfAll)
{
    makeLoaded();
    startSession();
    for (int tick = 0; tick < 10; ++tick) {
        feed(32000);
        advance(2.0);
        settle();
    }
    engine->stop();
    processing.runUntilIdle();
    advance(0.2);
    settle();

    const auto calls = script->snapshot();
    ASSERT_EQ(calls.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) {
        const std::size_t held = 32000 * (i + 1);
        EXPECT_EQ(calls[i].sampleCount, std::min<std::size_t>(held, 256000)) << i;
        EXPECT_EQ(calls[i].lastSample, static_cast<float>(held - 1)) << i;
    }
    EXPECT_EQ(calls[9].firstSample, 64000.0f);
    EXPECT_EQ(calls[10].sampleCount, 320000u);
    EXPECT_EQ(calls[10].firstSample, 0.0f);

    ASSERT_EQ(results.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_FALSE(results[i].isFinal);
    EXPECT_EQ(results[10], (TranscriptionResult{"heard 0-319999", true, 0.9f, EngineType::whisper}));
    EXPECT_EQ(overlappingDecodes, 0);

    // One pair of system-log lines per decode.
    ASSERT_EQ(systemLines.size(), 22u);
    EXPECT_NE(systemLines[20].find("Whisper transcribe starting samples=320000 isFinal=true"), std::string::npos);
    EXPECT_NE(systemLines[21].find("Whisper transcribe completed results=1"), std::string::npos);
}

// Without words the dictation still ends with its final, empty, so nothing waits for it in vain.
TEST_F(WhisperEngineTest, EmptyDecodesEndWithAnEmptyFinalAndAnEmptyFinalFallsBackOnTheLastPartial)
{
    struct Case {
        const char* name;
        std::string partialText;
        std::vector<TranscriptionResult> expected;
    };
    const std::vector<Case> cases{
        {"all empty", "", {{"", true, 0.5f, EngineType::whisper}}},
        {"partial had text",
         "hello there",
         {{"hello there", false, 0.9f, EngineType::whisper}, {"hello there", true, 0.9f, EngineType::whisper}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        script->respond = [text = c.partialText](const DecodeCall& call) {
            return call.sampleCount == 40000 ? textOutcome("  ", {}) : textOutcome(text);
        };
        dictateAfterAPartialThenStop(8000);
        advance(0.2);
        settle();
        EXPECT_EQ(results, c.expected);
    }
}

TEST_F(WhisperEngineTest, StopDuringAnInFlightDecode)
{
    struct Case {
        const char* name;
        std::size_t samplesAfterTheWindow;
        std::vector<std::size_t> windows;
        // The partial reads fewer samples than the final pass will: it is ended at stop, so
        // the final does not wait for a text nobody sees.
        bool partialCancelled;
        QString finalText;
    };
    const std::vector<Case> cases{
        {"window smaller than the samples held", 8000, {32000, 40000}, true, "heard 0-39999"},
        {"window held every sample", 0, {32000}, false, "heard 0-31999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script->calls.clear();
        results.clear();
        errors.clear();
        nextSample = 0;
        makeLoaded();
        startSession();
        feed(32000);
        advance(2.0);  // the partial decode is now in flight
        ASSERT_EQ(decoder.pendingCount(), 1u);
        if (c.samplesAfterTheWindow)
            feed(c.samplesAfterTheWindow);
        engine->stop();
        processing.runUntilIdle();
        advance(0.2);  // the final pass waits for the decode in flight
        EXPECT_EQ(decoder.pendingCount(), 1u);
        settle();

        std::vector<std::size_t> windows;
        for (const auto& call : script->snapshot())
            windows.push_back(call.sampleCount);
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(script->snapshot().front().cancelled, c.partialCancelled);
        ASSERT_EQ(results.size(), 1u) << "no partial after stop";
        EXPECT_TRUE(results[0].isFinal);
        EXPECT_EQ(results[0].text, c.finalText);
        EXPECT_TRUE(errors.empty()) << "an ended partial is no failure";
        EXPECT_EQ(overlappingDecodes, 0);
    }
}

TEST_F(WhisperEngineTest, TheFinalPassRunsDuringTheTailButItsTextWaitsForTheTailsEnd)
{
    // The final transcript is always that of a decode of every sample the dictation got,
    // tail included; a final pass that the tail's samples overtook never decides it.
    struct Case {
        const char* name;
        std::size_t tailSamples;  // arriving after the early final pass completed
        std::vector<std::size_t> windows;
        std::string textOfEverything;  // what the pass over all samples yields
        QString finalText;
    };
    const std::vector<Case> cases{
        {"no audio in the tail", 0, {32000, 40000}, "all of it", "all of it"},
        {"audio in the tail", 4000, {32000, 40000, 44000}, "all of it", "all of it"},
        {"audio in the tail, its pass empty", 4000, {32000, 40000, 44000}, " ", "partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script->calls.clear();
        results.clear();
        nextSample = 0;
        const std::size_t total = 40000 + c.tailSamples;
        script->respond = [&c, total](const DecodeCall& call) {
            if (call.sampleCount == 32000)
                return textOutcome("partial");
            return textOutcome(call.sampleCount == total ? c.textOfEverything : "overtaken");
        };
        dictateAfterAPartialThenStop(8000);
        EXPECT_EQ(decoder.pendingCount(), 1u) << "the final pass starts at stop";
        settle();
        ASSERT_EQ(results.size(), 1u) << "nothing final before the tail has ended";
        EXPECT_TRUE(engine->isFinishing());
        if (c.tailSamples)
            feed(c.tailSamples);
        advance(0.2);
        settle();

        std::vector<std::size_t> windows;
        for (const auto& call : script->snapshot())
            windows.push_back(call.sampleCount);
        EXPECT_EQ(windows, c.windows);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[1], (TranscriptionResult{c.finalText, true, 0.9f, EngineType::whisper}));
        EXPECT_FALSE(engine->isFinishing());
        EXPECT_EQ(overlappingDecodes, 0);
    }
}

TEST_F(WhisperEngineTest, StopThenStartWithinTheTailKeepsTheFirstFinalAndNeverOverlapsDecodes)
{
    makeLoaded();
    startSession();
    feed(32000);
    advance(2.0);  // dictation 1: partial decode in flight
    ASSERT_EQ(decoder.pendingCount(), 1u);
    feed(8000);
    engine->stop();
    processing.runUntilIdle();
    advance(0.1);

    // Dictation 2 starts before the first one's tail has ended.
    startSession();
    EXPECT_TRUE(engine->isTranscribing());
    feed(20000);
    advance(0.1);  // dictation 1's final pass is due but the pipeline is busy
    advance(1.8);
    feed(20000);
    advance(0.2);  // dictation 2's first tick comes while the pipeline is still busy
    EXPECT_EQ(decoder.pendingCount(), 1u);
    settle();  // dictation 1's stale partial is not published; its final pass runs
    EXPECT_EQ(overlappingDecodes, 0);

    advance(2.0);  // dictation 2's next tick
    settle();
    engine->stop();
    processing.runUntilIdle();
    advance(0.2);
    settle();

    std::vector<std::pair<std::size_t, float>> windows;
    for (const auto& call : script->snapshot())
        windows.emplace_back(call.sampleCount, call.firstSample);
    const std::vector<std::pair<std::size_t, float>> expected{{32000, 0.0f}, {40000, 0.0f}, {40000, 40000.0f}};
    EXPECT_EQ(windows, expected);

    const std::vector<TranscriptionResult> expectedResults{
        {"heard 0-39999", true, 0.9f, EngineType::whisper},
        {"heard 40000-79999", false, 0.9f, EngineType::whisper},
        {"heard 40000-79999", true, 0.9f, EngineType::whisper},
    };
    EXPECT_EQ(results, expectedResults);
    EXPECT_EQ(overlappingDecodes, 0);
}

TEST_F(WhisperEngineTest, AFailedFinalDecodeSendsTheRuntimeErrorAndStillEmitsTheLatestText)
{
    script->respond = [](const DecodeCall& call) {
        if (call.sampleCount == 32000)
            return textOutcome("so far");
        return whisper::TranscribeOutcome{std::nullopt, {whisper::WhisperErrorCode::decoderFailed, {}, {}, {}, {}}};
    };
    dictateAfterAPartialThenStop(1000);
    EXPECT_TRUE(engine->isFinishing());
    advance(0.2);
    settle();
    EXPECT_FALSE(engine->isFinishing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Error{"WhisperRuntime", 1, "The Whisper decoder failed."}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], (TranscriptionResult{"so far", true, 0.9f, EngineType::whisper}));
    EXPECT_EQ(script->snapshot().size(), 2u);
}

TEST_F(WhisperEngineTest, ConfidenceComesFromTheSegmentsAverageLogProbabilities)
{
    struct Case {
        std::vector<float> logprobs;
        float expected;
    };
    const std::vector<Case> cases{
        {{}, 0.5f}, {{-0.5f}, 0.9f}, {{-0.2f, -0.8f}, 0.9f}, {{-5.0f}, 0.0f}, {{-9.0f}, 0.0f}, {{0.5f}, 1.0f},
    };
    for (const auto& c : cases) {
        std::vector<whisper::Segment> segments;
        for (float p : c.logprobs) {
            whisper::Segment s;
            s.avgLogprob = p;
            segments.push_back(s);
        }
        EXPECT_FLOAT_EQ(WhisperEngine::confidence(segments), c.expected) << c.logprobs.size();
    }

    // A decode without segments carries 0.5 into its result.
    script->respond = [](const DecodeCall&) { return textOutcome("words", {}); };
    makeLoaded();
    startSession();
    feed(16000);
    advance(2.0);
    settle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FLOAT_EQ(results[0].confidence, 0.5f);
}

TEST_F(WhisperEngineTest, LanguageComesFromTheSettingsAndSetLanguageRejectsWhatWhisperLacks)
{
    struct Case {
        QVariantMap stored;
        QString expected;
    };
    const std::vector<Case> cases{
        {{}, "en"},
        {{{"selectedLanguage", "de-DE"}}, "de"},
        {{{"selectedLanguage.whisper", " fr_FR "}, {"selectedLanguage", "de-DE"}}, "fr"},
        {{{"selectedLanguage.whisper", "   "}, {"selectedLanguage", "zh-Hant-TW"}}, "zh"},
        {{{"selectedLanguage.whisper", "xx-YY"}}, "en"},
    };
    for (const auto& c : cases) {
        settings = SettingsStore::inMemory(c.stored);
        make();
        EXPECT_EQ(engine->language(), c.expected) << c.stored.value("selectedLanguage.whisper").toString().toStdString();
    }

    settings = SettingsStore::inMemory({{"selectedLanguage", "de-DE"}});
    makeLoaded();
    engine->setLanguage(QStringLiteral("xx-YY"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Error{"WhisperEngine", 15, "Whisper does not support language xx-YY."}));
    EXPECT_EQ(engine->language(), "de");
    EXPECT_EQ(settings->string("selectedLanguage"), "de-DE");

    engine->setLanguage(QStringLiteral(" pt-BR "));
    EXPECT_EQ(engine->language(), "pt");
    EXPECT_EQ(settings->string("selectedLanguage.whisper"), "pt-BR");
    EXPECT_EQ(settings->string("selectedLanguage"), "pt-BR");
    EXPECT_EQ(errors.size(), 1u);

    startSession();
    feed(16000);
    advance(2.0);
    settle();
    ASSERT_EQ(script->snapshot().size(), 1u);
    EXPECT_EQ(script->snapshot()[0].language, "pt");
}

// The screen words become the decoding prompt of the decodes handed over after them, in the
// loaded model's tokens; a decode keeps the prompt it was handed.
TEST_F(WhisperEngineTest, ContextualStringsBecomeThePromptOfTheNextDecodes)
{
    make();
    EXPECT_TRUE(engine->supportsContextualHints());
    engine->setContextualStrings({"Kubernetes", "OAuth"});
    EXPECT_TRUE(engine->promptTokens().empty()) << "no model to encode them with yet";
    settle();
    EXPECT_EQ(engine->promptTokens(), test::fakePromptTokens({"Kubernetes", "OAuth"}));

    startSession();
    feed(32000);
    advance(2.0);  // the first partial decode is handed over
    engine->setContextualStrings({"Qt"});
    settle();
    feed(16000);
    advance(2.0);
    settle();
    engine->setContextualStrings({});
    feed(16000);
    advance(2.0);
    settle();
    const auto calls = script->snapshot();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].promptTokens, test::fakePromptTokens({"Kubernetes", "OAuth"}));
    EXPECT_EQ(calls[1].promptTokens, test::fakePromptTokens({"Qt"}));
    EXPECT_TRUE(calls[2].promptTokens.empty());
}

// Cantonese came with large-v3: with another model "yue" would make every dictation fail
// without a text, so the engine refuses what its model does not know (code 15) and keeps its
// language. The model file's header tells; before the file is there, the model catalog does.
TEST_F(WhisperEngineTest, ALanguageItsModelDoesNotKnowIsRefused)
{
    struct Case {
        const char* what;
        QString modelId;
        int nVocab;  // of the model file in the folder; 0: no file
        std::vector<const char*> known;
        std::vector<const char*> unknown;
    };
    const std::vector<Case> cases{
        {"small catalog model, no file yet", "whisper-tiny", 0, {"de", "haw"}, {"yue-HK", "yue"}},
        {"large-v3, no file yet", "whisper-large-v3", 0, {"yue-HK", "de"}, {"xx"}},
        {"turbo, no file yet", "whisper-large-v3-turbo", 0, {"yue"}, {}},
        {"a file with 99 languages", "my-model", 51865, {"su", "de"}, {"yue-CN"}},
        {"a file that knows Cantonese", "my-model", 51866, {"yue-HK"}, {}},
        {"an English-only file", "my-model", 51864, {"en-GB"}, {"de-DE", "yue"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        whisper::testing::TempDir dir;
        modelFolder.clear();
        if (c.nVocab) {
            whisper::WhisperError error;
            ASSERT_TRUE(whisper::writeRandomModel(dir.file("ggml-model.bin"),
                                                           whisper::testing::smallSpec(c.nVocab, 80, 8), error));
            modelFolder = QString::fromStdString(dir.path());
        }
        downloaded = {c.modelId};
        settings = SettingsStore::inMemory({{"selectedLanguage.whisper", "yue"}});
        errors.clear();
        make(c.modelId);
        const bool knowsCantonese = std::any_of(c.known.begin(), c.known.end(),
                                                [](const char* l) { return QString(l).startsWith("yue"); });
        EXPECT_EQ(engine->language(), knowsCantonese ? "yue" : "en");
        for (const char* language : c.known) {
            engine->setLanguage(QString::fromLatin1(language));
            EXPECT_EQ(engine->language(), RecognitionLanguageCatalog::whisperLanguageCode(language)) << language;
        }
        EXPECT_TRUE(errors.empty());
        const QString kept = engine->language();
        for (const char* language : c.unknown) {
            engine->setLanguage(QString::fromLatin1(language));
            ASSERT_FALSE(errors.empty()) << language;
            EXPECT_EQ(errors.back(), (Error{"WhisperEngine", 15,
                                            QStringLiteral("Whisper does not support language %1.").arg(language)}));
            EXPECT_EQ(engine->language(), kept);
        }
        engine.reset();
    }
}

TEST_F(WhisperEngineTest, BuffersThatAreNotFloatAreIgnoredAndStereoGivesItsFirstChannel)
{
    makeLoaded();
    startSession();
    audio.send(AudioBuffer::fromInt16(AudioFormat::int16Mono(16000), std::vector<std::int16_t>(20000, 100)));
    std::vector<float> stereo;
    for (int i = 0; i < 16000; ++i) {
        stereo.push_back(static_cast<float>(i));
        stereo.push_back(-1.0f);
    }
    audio.send(AudioBuffer::fromFloat(AudioFormat{16000, 2, SampleType::Float32, true}, stereo));
    processing.runUntilIdle();
    advance(2.0);
    settle();
    const auto calls = script->snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sampleCount, 16000u);
    EXPECT_EQ(calls[0].firstSample, 0.0f);
    EXPECT_EQ(calls[0].lastSample, 15999.0f);
}

TEST_F(WhisperEngineTest, AnEngineDestroyedDuringADecodeIgnoresItsOutcome)
{
    makeLoaded();
    startSession();
    feed(32000);
    advance(2.0);
    ASSERT_EQ(decoder.pendingCount(), 1u);
    subscriptions.clear();
    engine.reset();
    settle();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(audio.subscriberCount(), 0u);
}

// The processing queue is the application's, shared by every Whisper engine it makes: what a
// replaced engine left queued there runs after the engine is gone and must do nothing, while the
// engine that follows on the same queue works as usual.
TEST_F(WhisperEngineTest, AGoneEnginesQueuedWorkDoesNothingOnTheSharedQueue)
{
    makeLoaded();
    engine->start(audio);
    audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), std::vector<float>(32000, 0.5f)));
    engine->stop();
    ASSERT_GE(processing.pendingCount(), 3u);  // the session's start, its audio and its stop
    subscriptions.clear();
    engine.reset();
    processing.advanceSeconds(5.0);
    settle();
    EXPECT_TRUE(script->snapshot().empty());
    EXPECT_TRUE(results.empty());

    makeLoaded();
    startSession();
    feed(8000);
    engine->stop();
    processing.runUntilIdle();
    advance(0.2);
    settle();
    ASSERT_EQ(script->snapshot().size(), 1u);
    EXPECT_EQ(script->snapshot()[0].sampleCount, 8000u);
    EXPECT_EQ(finals().size(), 1u);
}

// On a real queue: an engine that goes while its work runs on the shared processing queue waits
// for that work to let go of it, as it waited for the queue it once had to itself.
TEST_F(WhisperEngineTest, AnEngineGoingWhileItsWorkRunsWaitsForItOnTheSharedQueue)
{
    SerialQueue shared(WhisperEngine::kProcessingQueueLabel);
    processingQueue = &shared;
    makeLoaded();

    // The final pass is held on the processing queue as it hands its decode over.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    beforeDecode = [&] {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    engine->start(audio);
    audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), std::vector<float>(8000, 0.5f)));
    engine->stop();  // the final pass follows the 0.2 s tail
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
    }
    subscriptions.clear();
    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> destroyerThread{0};
    std::thread destroyer([&] {
        destroyerThread = ::gettid();
        engine.reset();
        destroyed = true;
    });
    // Looked at once the destructor sleeps waiting for the final pass, not after a fixed time.
    EXPECT_TRUE(test::waitUntilAsleep(destroyerThread));
    EXPECT_FALSE(destroyed.load());  // never true: the final pass still holds the engine
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    destroyer.join();
    shared.sync([] {});
    settle();  // the handed-over decode runs, cancelled, and reports to nobody
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(WhisperEngineTest, EmittingTheFinalTranscriptIsLogged)
{
    script->respond = [](const DecodeCall&) { return textOutcome("héllo wörld 👋🏽"); };
    makeLoaded();
    startSession();
    feed(8000);
    engine->stop();
    processing.runUntilIdle();
    advance(0.2);
    settle();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "✅ WhisperEngine: Emitting final transcript (13 chars)"),
              lines.end());
}

}  // namespace

namespace {

TEST(WhisperEngineFactoryTest, AWhisperEngineWithoutAModelIsNeverAvailable)
{
    ManualScheduler main;
    auto settings = SettingsStore::inMemory();
    EngineFactory factory({&main, {&main, &main, &main, &main, &main}, settings.get(), nullptr, nullptr, {}, {}});
    for (const auto& id : {std::optional<QString>(), std::optional<QString>(QString())}) {
        auto engine = factory.makeEngine(EngineType::whisper, id);
        ASSERT_NE(dynamic_cast<WhisperEngine*>(engine.get()), nullptr);
        EXPECT_FALSE(engine->isAvailable());
        EXPECT_EQ(engine->engineType(), EngineType::whisper);
        EXPECT_TRUE(engine->supportsContextualHints());
        EXPECT_EQ(engine->preferredAudioFormat(), AudioFormat::floatMono(16000));
    }
}

// The engines the factory makes work on the queues the application hands in, not on queues of
// their own.
TEST(EngineFactoryTest, EnginesWorkOnTheQueuesTheApplicationHandsIn)
{
    ManualScheduler main, analyzerBuffers, analyzerSessions, processing, loads, decodes;
    auto settings = SettingsStore::inMemory();
    EngineFactory factory({&main,
                           {&analyzerBuffers, &analyzerSessions, &processing, &loads, &decodes},
                           settings.get(),
                           speechplatform::makeNullPlatform(QStringLiteral("No recognizer in this test.")),
                           nullptr,
                           [](const QString&) { return true; },
                           [](const QString&) { return QStringLiteral("/nonexistent/whisper-tiny"); }});

    auto whisper = factory.makeEngine(EngineType::whisper, QStringLiteral("whisper-tiny"));
    EXPECT_EQ(loads.pendingCount(), 1u);  // the model load starts at once, on the load queue
    loads.runUntilIdle();
    main.runUntilIdle();
    auto* engine = dynamic_cast<WhisperEngine*>(whisper.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->isModelLoaded());
    EXPECT_TRUE(engine->modelLoadErrorMessage().has_value());

    auto analyzer = factory.makeEngine(EngineType::appleSpeechAnalyzer);
    EXPECT_EQ(analyzerSessions.pendingCount(), 1u);  // its model load
    Subject<AudioBuffer> audio;
    analyzer->start(audio);
    EXPECT_EQ(analyzerSessions.pendingCount(), 2u);
    audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), std::vector<float>(160, 0.25f)));
    EXPECT_EQ(analyzerBuffers.pendingCount(), 1u);  // captured audio is taken on the buffer queue
    analyzer.reset();
    analyzerSessions.runUntilIdle();
    analyzerBuffers.runUntilIdle();
    EXPECT_EQ(processing.pendingCount() + decodes.pendingCount(), 0u);
}

}  // namespace
