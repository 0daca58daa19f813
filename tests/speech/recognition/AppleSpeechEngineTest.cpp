#include "speech/AppleSpeechEngine.h"

#include "FakeSpeechPlatform.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

using namespace murmo;
using namespace murmo::testing;

namespace {

class AppleSpeechEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag::setOutputSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override { diag::setOutputSink(nullptr); }

    std::unique_ptr<AppleSpeechEngine> makeEngine()
    {
        auto engine = std::make_unique<AppleSpeechEngine>(main, *store, platform.platform);
        resultSub = engine->transcriptionPublisher().subscribe([this](const TranscriptionResult& r) { results.push_back(r); });
        errorSub = engine->errorPublisher().subscribe([this](const Error& e) { errors.push_back(e); });
        return engine;
    }
    FakeRecognizer& recognizer() { return *platform->lastMade; }
    void run() { main.runUntilIdle(); }
    std::vector<TranscriptionResult> finals() const
    {
        std::vector<TranscriptionResult> out;
        for (const auto& r : results)
            if (r.isFinal)
                out.push_back(r);
        return out;
    }

    ManualScheduler main;
    FakePlatform platform;
    std::unique_ptr<SettingsStore> store = SettingsStore::inMemory();
    Subject<AudioBuffer> audio;
    std::vector<TranscriptionResult> results;
    std::vector<Error> errors;
    std::vector<std::string> lines;
    Subscription resultSub;
    Subscription errorSub;
};

AudioBuffer someAudio()
{
    return AudioBuffer::fromFloat(AudioFormat::floatMono(48000), std::vector<float>(960, 0.1f));
}

}  // namespace

TEST_F(AppleSpeechEngineTest, StartsOnceAndFeedsTheRequestUntilStop)
{
    auto engine = makeEngine();
    EXPECT_EQ(engine->engineType(), EngineType::appleSpeech);
    EXPECT_TRUE(engine->isAvailable());
    engine->stop();  // idle: nothing
    engine->start(audio);
    ASSERT_TRUE(engine->isTranscribing());
    engine->start(audio);
    ASSERT_EQ(recognizer().started.size(), 1u);

    auto request = recognizer().last().request;
    EXPECT_TRUE(request->shouldReportPartialResults);
    EXPECT_EQ(request->taskHint, speechplatform::TaskHint::dictation);
    audio.send(someAudio());
    audio.send(someAudio());
    EXPECT_EQ(request->channel()->queued().size(), 2u);

    engine->stop();
    EXPECT_FALSE(engine->isTranscribing());
    EXPECT_TRUE(request->isAudioEnded());
    audio.send(someAudio());
    EXPECT_EQ(request->channel()->queued().size(), 2u);
    EXPECT_EQ(audio.subscriberCount(), 0u);
}

TEST_F(AppleSpeechEngineTest, AuthorizationAskedWhenNotDetermined)
{
    platform->status = AuthorizationStatus::notDetermined;
    auto engine = makeEngine();
    EXPECT_FALSE(engine->isAvailable());
    engine->start(audio);
    EXPECT_FALSE(engine->isTranscribing());
    ASSERT_EQ(platform->authorizationRequests, 1);
    platform->pendingAuthorization(AuthorizationStatus::authorized);
    EXPECT_FALSE(engine->isTranscribing());  // the answer is handled on the main queue
    run();
    EXPECT_TRUE(engine->isTranscribing());
    EXPECT_TRUE(errors.empty());

    auto refused = makeEngine();
    refused->start(audio);
    platform->pendingAuthorization(AuthorizationStatus::denied);
    run();
    EXPECT_FALSE(refused->isTranscribing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Error{"AppleSpeechEngine", 1, "Speech recognition not authorized."}));
}

TEST_F(AppleSpeechEngineTest, DeniedAuthorizationIsReported)
{
    platform->status = AuthorizationStatus::denied;
    auto engine = makeEngine();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "⚠️ AppleSpeechEngine: Speech recognition not authorized (status: 1)");
    engine->start(audio);
    EXPECT_FALSE(engine->isTranscribing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 1);
}

TEST_F(AppleSpeechEngineTest, OnDeviceRecognitionRequiredOnlyWhenAskedAndSupported)
{
    struct Case {
        std::optional<bool> setting;
        bool supported;
        bool required;
    };
    for (const Case& c : {Case{std::nullopt, true, false}, Case{true, false, false}, Case{true, true, true},
                          Case{false, true, false}}) {
        platform->onDevice = c.supported;
        store->remove("useOnDeviceOnly");
        if (c.setting)
            store->setBool("useOnDeviceOnly", *c.setting);
        auto engine = makeEngine();
        engine->start(audio);
        EXPECT_EQ(recognizer().last().request->requiresOnDeviceRecognition, c.required)
            << c.setting.value_or(false) << c.supported;
    }
    store->setBool("enablePunctuation", true);
    auto engine = makeEngine();
    engine->start(audio);
    EXPECT_TRUE(recognizer().last().request->addsPunctuation);
}

TEST_F(AppleSpeechEngineTest, EveryResultCarriesTheMergedSession)
{
    auto engine = makeEngine();
    engine->start(audio);
    recognizer().deliver("so what do we do", false, 0.0, 0.5f);  // ends at 1.0 s
    recognizer().deliver("next we ship it", false, 2.0, 0.7f);    // starts after a pause
    run();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (TranscriptionResult{"so what do we do", false, 0.5f, EngineType::appleSpeech}));
    EXPECT_EQ(results[1].text, "so what do we do next we ship it");
    EXPECT_FLOAT_EQ(results[1].confidence, 0.7f);
    EXPECT_TRUE(engine->isTranscribing());

    recognizer().deliver("next we ship it today", true, 2.0, 0.9f);
    run();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "so what do we do next we ship it today");
    EXPECT_FALSE(engine->isTranscribing());
}

TEST_F(AppleSpeechEngineTest, ARecognizerReportingWholeTranscriptsIsNotMerged)
{
    platform->wholeTranscripts = true;
    auto engine = makeEngine();
    engine->start(audio);
    recognizer().deliver("the", false);
    recognizer().deliver("you said", false);
    recognizer().deliver("nice suit the report ", true);
    run();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].text, "you said");
    EXPECT_EQ(results[2], (TranscriptionResult{"nice suit the report", true, 0.5f, EngineType::appleSpeech}));
}

TEST_F(AppleSpeechEngineTest, ResultWithoutSegmentsHasFullConfidenceAndNoStartTime)
{
    auto engine = makeEngine();
    engine->start(audio);
    recognizer().deliver("send it to", false, 0.0, 0.4f);
    recognizer().deliverWithoutSegments("send it through", false);
    run();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FLOAT_EQ(results[1].confidence, 1.0f);
    // No start time, so no pause: the revision replaces the text.
    EXPECT_EQ(results[1].text, "send it through");
}

TEST_F(AppleSpeechEngineTest, StopGivesTheRecognizerTimeThenFinishesOrCancels)
{
    auto engine = makeEngine();
    engine->start(audio);
    auto task = recognizer().last().task;
    engine->stop();
    main.advanceSeconds(1.19);
    EXPECT_EQ(task->finishCalls + task->cancelCalls, 0);
    main.advanceSeconds(0.01);
    EXPECT_EQ(task->finishCalls, 1);

    engine->start(audio);
    auto second = recognizer().last().task;
    second->state_ = RecognitionTask::State::finishing;
    engine->stop();
    main.advanceSeconds(1.2);
    EXPECT_EQ(second->cancelCalls, 1);
    EXPECT_EQ(second->finishCalls, 0);
}

TEST_F(AppleSpeechEngineTest, CancellationsAndErrorsEndTheSessionWithTheTranscript)
{
    struct Case {
        const char* name;
        bool stopFirst;
        Error error;
        QString transcript;
        bool expectFinal;
        bool expectForwarded;
    };
    const Error cancelled = speechplatform::cancellationError();
    const Error other{"SomeRecognizer", 7, "Audio went away."};
    const Case cases[] = {
        {"cancellation while running", false, cancelled, "hello there", true, false},
        {"cancellation after stop", true, cancelled, "hello there", true, false},
        // The empty final is the end of a session that heard nothing: nobody waits in vain.
        {"cancellation with nothing heard", true, cancelled, "", true, false},
        {"error after stop", true, other, "hello there", true, false},
        // The error is reported, and what was recognised before it still ends the session.
        {"error before stop", false, other, "hello there", true, true},
        {"error before stop, nothing heard", false, other, "", true, true},
    };
    for (const Case& c : cases) {
        results.clear();
        errors.clear();
        auto engine = makeEngine();
        engine->start(audio);
        if (!c.transcript.isEmpty())
            recognizer().deliver(c.transcript, false, 0.0, 0.25f);
        if (c.stopFirst)
            engine->stop();
        recognizer().fail(c.error);
        run();
        EXPECT_FALSE(engine->isTranscribing()) << c.name;
        const auto f = finals();
        ASSERT_EQ(f.size(), c.expectFinal ? 1u : 0u) << c.name;
        if (c.expectFinal) {
            const float confidence = c.transcript.isEmpty() ? 1.0f : 0.25f;
            EXPECT_EQ(f[0], (TranscriptionResult{c.transcript, true, confidence, EngineType::appleSpeech})) << c.name;
        }
        ASSERT_EQ(errors.size(), c.expectForwarded ? 1u : 0u) << c.name;
        if (c.expectForwarded) {
            EXPECT_EQ(errors[0], other);
        }
    }
}

TEST_F(AppleSpeechEngineTest, AFinalAfterTheFallbackFinalIsDropped)
{
    auto engine = makeEngine();
    engine->start(audio);
    recognizer().deliver("keep this", false);
    engine->stop();
    recognizer().fail(speechplatform::cancellationError());
    recognizer().deliver("keep this and more", true);
    run();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "keep this");
}

// Each task decodes on a thread of its own: the task of a stopped session may still answer when
// the next session runs, and may even end after the next one. Its partial results no longer show
// (the text shown is the new session's), its final still comes, and finals come in the order the
// sessions started. Meanwhile the engine counts as finishing.
TEST_F(AppleSpeechEngineTest, AStoppedSessionStillEndsWithItsOwnFinalBeforeTheNextOnes)
{
    struct Case {
        const char* name;
        bool secondEndsFirst;
        bool firstCancelled;  // told to finish too late: the text so far is its final
        QString firstFinal;
    };
    const Case cases[] = {
        {"the first ends while the second runs", false, false, "first session words"},
        {"the second ends first", true, false, "first session words"},
        {"the first is cancelled", false, true, "first session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        auto engine = makeEngine();
        engine->start(audio);
        recognizer().deliverTo(0, "first", false);
        run();
        engine->stop();
        engine->start(audio);
        recognizer().deliverTo(0, "first session", false);
        recognizer().deliverTo(1, "second", false);
        run();
        EXPECT_TRUE(engine->isTranscribing());
        EXPECT_TRUE(engine->isFinishing()) << "the first session's final is still to come";
        if (c.secondEndsFirst) {
            engine->stop();
            recognizer().deliverTo(1, "second session", true);
            run();
            EXPECT_TRUE(finals().empty()) << "the second's final waits for the first's";
        }
        if (c.firstCancelled)
            recognizer().started.at(0).handler(std::nullopt, speechplatform::cancellationError());
        else
            recognizer().deliverTo(0, "first session words", true);
        run();
        if (!c.secondEndsFirst) {
            EXPECT_TRUE(engine->isTranscribing());
            engine->stop();
            recognizer().deliverTo(1, "second session", true);
            run();
        }
        EXPECT_FALSE(engine->isFinishing());
        const std::vector<TranscriptionResult> expected{
            {"first", false, 0.5f, EngineType::appleSpeech},
            {"second", false, 0.5f, EngineType::appleSpeech},
            {c.firstFinal, true, 0.5f, EngineType::appleSpeech},
            {"second session", true, 0.5f, EngineType::appleSpeech},
        };
        EXPECT_EQ(results, expected);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(AppleSpeechEngineTest, ContextualStringsKeepTheFirstHundred)
{
    auto engine = makeEngine();
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many << QString::number(i);
    engine->start(audio);
    engine->setContextualStrings(many);
    ASSERT_EQ(engine->contextualStrings().size(), 100);
    EXPECT_EQ(engine->contextualStrings().last(), "99");
    EXPECT_EQ(recognizer().last().request->contextualStrings(), engine->contextualStrings());
}

TEST_F(AppleSpeechEngineTest, SetLanguage)
{
    platform->locales = {"en-US", "en-GB", "fr-FR"};
    platform->unavailable = {"fr-FR"};
    auto engine = makeEngine();
    engine->start(audio);
    auto oldTask = recognizer().last().request;

    engine->setLanguage("en");
    EXPECT_FALSE(engine->isTranscribing());  // a running session is stopped first
    EXPECT_TRUE(oldTask->isAudioEnded());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Error{"AppleSpeechEngine", 3, "Built-in recognition does not support language en."}));

    engine->setLanguage("en_gb");
    EXPECT_EQ(engine->recognizerLocale(), "en-GB");
    EXPECT_EQ(store->string("selectedLanguage.appleSpeech"), "en-GB");
    EXPECT_EQ(store->string("selectedLanguage"), "en-GB");

    engine->setLanguage("fr-fr");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], (Error{"AppleSpeechEngine", 3, "Language fr-fr is not available."}));
    EXPECT_EQ(engine->recognizerLocale(), "en-GB");
    EXPECT_EQ(store->string("selectedLanguage"), "en-GB");
}

TEST_F(AppleSpeechEngineTest, ConstructionFallsBackToEnglishOrHasNoRecognizer)
{
    platform->locales = {"en-US", "fr-FR"};
    platform->unavailable = {"fr-FR"};
    store->setString("selectedLanguage.appleSpeech", "fr_FR");
    auto engine = makeEngine();
    EXPECT_EQ(engine->recognizerLocale(), "en-US");

    platform->locales = {"de-DE"};
    auto without = makeEngine();
    EXPECT_FALSE(without->isAvailable());
    without->start(audio);
    EXPECT_FALSE(without->isTranscribing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Error{"AppleSpeechEngine", 2, "Speech recognizer could not be created."}));
    EXPECT_EQ(lines.back(), "❌ AppleSpeechEngine: Speech recognizer could not be created.");
}

TEST_F(AppleSpeechEngineTest, BecomingUnavailableReportsAndStops)
{
    auto engine = makeEngine();
    engine->start(audio);
    recognizer().setAvailable(false);
    run();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Error{"AppleSpeechEngine", 4, "Speech recognizer is temporarily unavailable."}));
    EXPECT_FALSE(engine->isTranscribing());
    EXPECT_FALSE(engine->isAvailable());
    engine->start(audio);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], (Error{"AppleSpeechEngine", 2, "Speech recognizer is not available."}));
}
