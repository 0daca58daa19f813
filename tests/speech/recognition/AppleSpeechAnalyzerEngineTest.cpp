#include "speech/AppleSpeechAnalyzerEngine.h"

#include "FakeSpeechPlatform.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "support/ThreadSleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

using namespace murmo;
using namespace murmo::testing;
using Engine = AppleSpeechAnalyzerEngine;

namespace {

AnalyzerTimeRange range(double start, double duration)
{
    return {static_cast<std::int64_t>(start * 16000), static_cast<std::int64_t>(duration * 16000), 16000};
}

// A 16 kHz mono 16-bit buffer (the analyzer's own format) whose first sample names it.
AudioBuffer numbered(int n)
{
    return AudioBuffer::fromInt16(AudioFormat::int16Mono(16000), std::vector<std::int16_t>(320, static_cast<std::int16_t>(n)));
}

class AppleSpeechAnalyzerEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag::setOutputSink([this](const std::string& line) { lines.push_back(QString::fromStdString(line)); });
    }
    void TearDown() override { diag::setOutputSink(nullptr); }

    std::unique_ptr<Engine> makeEngine() { return makeEngine(queue, queue, queue); }
    std::unique_ptr<Engine> makeEngine(Scheduler& main, Scheduler& buffers, Scheduler& session)
    {
        auto engine = std::make_unique<Engine>(main, *store, platform.platform, buffers, session);
        resultSub = engine->transcriptionPublisher().subscribe([this](const TranscriptionResult& r) { results.push_back(r); });
        errorSub = engine->errorPublisher().subscribe([this](const Error& e) { errors.push_back(e); });
        return engine;
    }
    FakeAnalyzer& analyzer() { return *platform->lastAnalyzer; }
    std::vector<TranscriptionResult> finals() const
    {
        std::vector<TranscriptionResult> out;
        for (const auto& r : results)
            if (r.isFinal)
                out.push_back(r);
        return out;
    }
    bool logged(const QString& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }

    ManualScheduler queue;  // main, buffer and session queue at once: every step is explicit
    FakePlatform platform;
    std::unique_ptr<SettingsStore> store = SettingsStore::inMemory();
    Subject<AudioBuffer> audio;
    std::vector<TranscriptionResult> results;
    std::vector<Error> errors;
    std::vector<QString> lines;
    Subscription resultSub;
    Subscription errorSub;
};

}  // namespace

TEST(AppleSpeechAnalyzerSegmentsTest, UpsertAndJoin)
{
    struct Step {
        const char* text;
        AnalyzerTimeRange range;
        const char* joined;
    };
    const Step steps[] = {
        {"hello", range(0, 1), "hello"},
        {"hello there", range(0, 1.5), "hello there"},       // overlaps: replaces
        {"how are you", range(1.5, 1), "hello there how are you"},  // touches: kept
        {"well", range(-1, 0.5), "well hello there how are you"},   // earlier time, later arrival
        {"?", range(2.5, 0.2), "well hello there how are you?"},   // punctuation joins without a space
        {"hi all", range(0.5, 1.5), "well hi all?"},                // overlaps two: replaces both
    };
    std::vector<Engine::TranscriptSegment> segments;
    for (const Step& step : steps)
        EXPECT_EQ(Engine::upsertSegment(segments, step.text, step.range), step.joined) << step.text;
    for (const char* mark : {",", ".", "!", "?", ":", ";", ")", "]", "}"})
        EXPECT_EQ(Engine::mergeTranscriptText("a", mark), QString("a") + mark);
    EXPECT_EQ(Engine::mergeTranscriptText(" a ", " (b"), "a (b");
    EXPECT_EQ(Engine::mergeTranscriptText("", " b "), "b");
}

TEST_F(AppleSpeechAnalyzerEngineTest, SessionFeedsHeldThenLiveBuffersAndEndsWithOneFinal)
{
    auto engine = makeEngine();
    EXPECT_TRUE(engine->isAvailable());
    engine->stop();  // idle: nothing
    engine->start(audio);
    EXPECT_TRUE(engine->isTranscribing());
    engine->start(audio);  // already running: nothing
    for (int n = 1; n <= 401; ++n)
        audio.send(numbered(n));
    queue.runUntilIdle();
    ASSERT_TRUE(platform->lastAnalyzer);
    EXPECT_EQ(platform->analyzersMade, 1);
    EXPECT_TRUE(analyzer().prepared);
    // Every held buffer went in, oldest first: however long the set-up took, none is lost.
    ASSERT_EQ(analyzer().appended.size(), 401u);
    EXPECT_EQ(analyzer().appended.front().int16Samples()[0], 1);
    EXPECT_EQ(analyzer().appended.back().int16Samples()[0], 401);

    const AudioBuffer live = numbered(500);
    audio.send(live);
    audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(48000), std::vector<float>(960, 0.25f)));
    queue.runUntilIdle();
    ASSERT_EQ(analyzer().appended.size(), 403u);
    // Already in the analyzer's format: fed as it is, not copied.
    EXPECT_EQ(analyzer().appended[401].int16Samples().data(), live.int16Samples().data());
    EXPECT_EQ(analyzer().appended[402].format(), AudioFormat::int16Mono(16000));

    analyzer().result("hello there", range(0, 1));
    analyzer().result("   ", range(1, 1));
    analyzer().result("how are you", range(2, 1));
    queue.runUntilIdle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], (TranscriptionResult{"hello there how are you", false, 1.0f, EngineType::appleSpeechAnalyzer}));

    EXPECT_FALSE(engine->isFinishing());
    engine->stop();
    EXPECT_FALSE(engine->isTranscribing());
    queue.runUntilIdle();
    EXPECT_EQ(analyzer().finishInputCalls, 1);
    // However long the analyzer takes over the end, the final is still to come.
    EXPECT_TRUE(engine->isFinishing());
    analyzer().finish(std::nullopt, 3.0);
    queue.runUntilIdle();
    EXPECT_FALSE(engine->isFinishing());
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0], (TranscriptionResult{"hello there how are you", true, 1.0f, EngineType::appleSpeechAnalyzer}));
    EXPECT_TRUE(logged("📱 MurmoLinux: AppleSpeechAnalyzerEngine: Starting SpeechAnalyzer session locale=en-US"));
    EXPECT_TRUE(logged("Best audio format sampleRate=16000.0 channels=1"));
    EXPECT_TRUE(logged("Finalizing SpeechAnalyzer through sampleTime=3"));
}

// Silence: the session still ends with its one final, empty, so whoever waits for the
// dictation's end (the controller, the speech manager counting finals) is not left waiting.
TEST_F(AppleSpeechAnalyzerEngineTest, NothingHeardEndsWithAnEmptyFinal)
{
    auto engine = makeEngine();
    engine->start(audio);
    queue.runUntilIdle();
    engine->stop();
    queue.runUntilIdle();
    analyzer().finish(std::nullopt, std::nullopt);
    queue.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (TranscriptionResult{"", true, 1.0f, EngineType::appleSpeechAnalyzer}));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(logged("Finalizing SpeechAnalyzer through end of input"));
}

// A session that fails after the user saw its text keeps that text: its error, then its final.
TEST_F(AppleSpeechAnalyzerEngineTest, AFailingSessionStillEndsWithWhatItRecognised)
{
    auto engine = makeEngine();
    engine->start(audio);
    queue.runUntilIdle();
    analyzer().result("hello there", range(0, 1));
    queue.runUntilIdle();
    engine->stop();
    queue.runUntilIdle();
    EXPECT_TRUE(engine->isFinishing());
    const Error failure{"BuiltInRecognizer", 3, "Decoding failed."};
    analyzer().finish(failure, std::nullopt);
    queue.runUntilIdle();
    EXPECT_FALSE(engine->isFinishing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], failure);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "hello there");
    EXPECT_FALSE(engine->isTranscribing());
}

TEST_F(AppleSpeechAnalyzerEngineTest, UnsupportedLanguageFailsTheSession)
{
    store->setString("selectedLanguage.appleSpeechAnalyzer", "xx-YY");
    auto engine = makeEngine();
    engine->start(audio);
    queue.runUntilIdle();
    EXPECT_FALSE(engine->isTranscribing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (Error{"RecognitionLanguageCatalog", 1,
                                "Built-in speech does not support recognition language xx-YY."}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (TranscriptionResult{"", true, 1.0f, EngineType::appleSpeechAnalyzer}));
    EXPECT_TRUE(logged("SpeechAnalyzer session failed: domain=RecognitionLanguageCatalog code=1 message="));
    EXPECT_TRUE(logged("Publishing SpeechAnalyzer error: domain=RecognitionLanguageCatalog code=1"));
}

TEST_F(AppleSpeechAnalyzerEngineTest, SetUpFailuresEndTheSessionWithTheirError)
{
    platform->prepareError = Error{"BuiltInRecognizer", 1, "The model could not be loaded."};
    auto engine = makeEngine();
    engine->start(audio);
    queue.runUntilIdle();
    EXPECT_FALSE(engine->isTranscribing());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], *platform->prepareError);

    platform->prepareError.reset();
    platform->analyzerFormat.reset();
    engine->start(audio);
    queue.runUntilIdle();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], (Error{"AppleSpeechAnalyzerEngine", 2, "The built-in speech model is unavailable for en-US."}));
    EXPECT_FALSE(engine->isTranscribing());
}

// The user let go while the session was still setting up (its model loading on a busy
// machine): what they said was held, and is analysed once the set-up is done.
TEST_F(AppleSpeechAnalyzerEngineTest, StopBeforeTheInputIsInstalledStillAnalysesTheHeldAudio)
{
    ManualScheduler main;
    ManualScheduler buffers;
    ManualScheduler session;
    auto engine = makeEngine(main, buffers, session);
    engine->start(audio);
    audio.send(numbered(1));
    audio.send(numbered(2));
    engine->stop();
    audio.send(numbered(3));  // after the stop: not part of the dictation
    EXPECT_FALSE(engine->isTranscribing());
    buffers.runUntilIdle();
    session.runUntilIdle();
    buffers.runUntilIdle();
    ASSERT_EQ(platform->analyzersMade, 1);
    ASSERT_EQ(analyzer().appended.size(), 2u);
    EXPECT_EQ(analyzer().appended.front().int16Samples()[0], 1);
    EXPECT_EQ(analyzer().appended.back().int16Samples()[0], 2);
    EXPECT_EQ(analyzer().finishInputCalls, 1);

    analyzer().result("said in time", range(0, 0.04));
    analyzer().finish(std::nullopt, 0.04);
    main.runUntilIdle();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "said in time");
    EXPECT_FALSE(logged("SpeechAnalyzer session cancelled"));
    EXPECT_TRUE(errors.empty());

    // The next session starts afresh, with none of the stopped one's audio.
    engine->start(audio);
    audio.send(numbered(4));
    buffers.runUntilIdle();
    session.runUntilIdle();
    buffers.runUntilIdle();
    ASSERT_EQ(platform->analyzersMade, 2);
    ASSERT_EQ(analyzer().appended.size(), 1u);
    EXPECT_EQ(analyzer().appended.front().int16Samples()[0], 4);
}

// The set-up is done and the input is on its way to the buffer queue, behind buffers the
// microphone handed over meanwhile: a stop now is not a stop during set-up. What was held and
// what is queued is analysed, and the dictation ends with its text.
TEST_F(AppleSpeechAnalyzerEngineTest, StopWhileTheInputIsOnItsWayKeepsTheHeldAudio)
{
    ManualScheduler main;
    ManualScheduler buffers;
    ManualScheduler session;
    auto engine = makeEngine(main, buffers, session);
    engine->start(audio);
    for (int n = 1; n <= 3; ++n)
        audio.send(numbered(n));
    session.runUntilIdle();
    ASSERT_TRUE(platform->lastAnalyzer);
    audio.send(numbered(4));
    engine->stop();
    audio.send(numbered(5));  // after the stop: not part of the dictation
    EXPECT_FALSE(engine->isTranscribing());
    buffers.runUntilIdle();
    ASSERT_EQ(analyzer().appended.size(), 4u);
    EXPECT_EQ(analyzer().appended.front().int16Samples()[0], 1);
    EXPECT_EQ(analyzer().appended.back().int16Samples()[0], 4);
    EXPECT_EQ(analyzer().finishInputCalls, 1);

    analyzer().result("quick note", range(0, 0.1));
    analyzer().finish(std::nullopt, 0.08);
    main.runUntilIdle();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].text, "quick note");
    EXPECT_FALSE(logged("SpeechAnalyzer session cancelled"));
}

// The next dictation starts while the one before is still being set up (its model loading on a
// busy machine): each session keeps the audio it was given, however the two set-ups and the
// buffer queue interleave, and each final is the text of its own audio.
TEST_F(AppleSpeechAnalyzerEngineTest, ASessionStartedDuringThePreviousSetUpLeavesItsAudioAlone)
{
    enum class FirstSetUp { notStarted, inputOnItsWay, inputInstalled };
    struct Case {
        const char* name;
        FirstSetUp whenTheSecondStarts;
    };
    const Case cases[] = {
        {"the first's set-up has not run", FirstSetUp::notStarted},
        {"the first's input is on its way", FirstSetUp::inputOnItsWay},
        {"the first's input is installed", FirstSetUp::inputInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        ManualScheduler main;
        ManualScheduler buffers;
        ManualScheduler sessions;
        auto engine = makeEngine(main, buffers, sessions);
        const auto runAll = [&] {
            while (buffers.pendingCount() + sessions.pendingCount() + main.pendingCount() > 0) {
                buffers.runUntilIdle();
                sessions.runUntilIdle();
                main.runUntilIdle();
            }
        };
        const auto say = [&](int word) { audio.send(numbered(word)); };
        // What an analyzer heard: one word per buffer, the number the buffer carries.
        const auto heard = [](const FakeAnalyzer& analyzer) {
            QStringList words;
            for (const AudioBuffer& buffer : analyzer.appended)
                words << QString::number(buffer.int16Samples()[0]);
            return words.join(QLatin1Char(' '));
        };

        engine->start(audio);
        say(1);
        say(2);
        if (c.whenTheSecondStarts != FirstSetUp::notStarted)
            sessions.runUntilIdle();
        if (c.whenTheSecondStarts == FirstSetUp::inputInstalled)
            buffers.runUntilIdle();
        engine->stop();
        engine->start(audio);
        say(3);
        say(4);
        runAll();
        engine->stop();
        runAll();

        ASSERT_EQ(platform->analyzers.size() % 2, 0u);
        auto first = platform->analyzers[platform->analyzers.size() - 2].lock();
        auto second = platform->analyzers.back().lock();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->finishInputCalls, 1);
        EXPECT_EQ(second->finishInputCalls, 1);
        for (const auto& analyzer : {first, second}) {
            analyzer->result(heard(*analyzer), range(0, 1));
            analyzer->finish(std::nullopt, 1.0);
        }
        runAll();
        std::vector<QString> texts;
        for (const auto& final : finals())
            texts.push_back(final.text);
        EXPECT_EQ(texts, (std::vector<QString>{"1 2", "3 4"}));
        EXPECT_TRUE(errors.empty());
    }
}

// Stopping right after the input was installed, with buffers still queued behind it: the input
// ends after them, once.
TEST_F(AppleSpeechAnalyzerEngineTest, StopAfterTheInputIsInstalledEndsItBehindQueuedBuffers)
{
    ManualScheduler main;
    ManualScheduler buffers;
    ManualScheduler session;
    auto engine = makeEngine(main, buffers, session);
    engine->start(audio);
    audio.send(numbered(1));
    session.runUntilIdle();
    buffers.runUntilIdle();
    ASSERT_EQ(analyzer().appended.size(), 1u);
    audio.send(numbered(2));
    audio.send(numbered(3));
    engine->stop();
    buffers.runUntilIdle();
    ASSERT_EQ(analyzer().appended.size(), 3u);
    EXPECT_EQ(analyzer().appended.back().int16Samples()[0], 3);
    EXPECT_EQ(analyzer().finishInputCalls, 1);
}

// Every way a session's input can end — its stop before or after its installation, the engine
// going away — ends it once, and none is skipped.
TEST_F(AppleSpeechAnalyzerEngineTest, TheInputEndsOnceWhateverEndsIt)
{
    ManualScheduler main;
    ManualScheduler buffers;
    ManualScheduler session;
    auto engine = makeEngine(main, buffers, session);

    // A stop once the installation is queued, then a new dictation before the buffer queue ran it.
    engine->start(audio);
    audio.send(numbered(1));
    session.runUntilIdle();
    auto first = platform->lastAnalyzer;
    engine->stop();
    engine->start(audio);
    buffers.runUntilIdle();
    EXPECT_EQ(first->finishInputCalls, 1);

    // The engine goes away while the second session is analysing and after a stop whose end of
    // input has not run yet.
    session.runUntilIdle();
    buffers.runUntilIdle();
    auto second = platform->lastAnalyzer;
    ASSERT_NE(first, second);
    engine->stop();
    engine.reset();
    EXPECT_EQ(second->finishInputCalls, 1);
    buffers.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(first->finishInputCalls, 1);
    EXPECT_EQ(second->finishInputCalls, 1);
}

TEST_F(AppleSpeechAnalyzerEngineTest, TheModelIsLoadedWhenTheEngineIsMadeAndWhenTheLanguageChanges)
{
    platform->transcriberLocales << QStringLiteral("de-DE");
    auto engine = makeEngine();
    queue.runUntilIdle();
    EXPECT_EQ(platform->preparedLocales, QStringList{"en-US"});
    EXPECT_EQ(platform->analyzersMade, 0);
    engine->setLanguage(QStringLiteral("de-DE"));
    engine->setLanguage(QStringLiteral("xx-YY"));  // nothing to load
    queue.runUntilIdle();
    EXPECT_EQ(platform->preparedLocales, (QStringList{"en-US", "de-DE"}));
}

// Each session is analysed on a thread of its own: the one stopped first may still be analysed
// when the next starts, and may even end after the next one. Its partial results no longer
// show, its final still comes, and finals come in the order the sessions started.
TEST_F(AppleSpeechAnalyzerEngineTest, AStoppedSessionStillEndsWithItsOwnFinalBeforeTheNextOnes)
{
    for (const bool secondEndsFirst : {false, true}) {
        SCOPED_TRACE(secondEndsFirst ? "the second session ends first" : "the first session ends first");
        results.clear();
        auto engine = makeEngine();
        engine->start(audio);
        queue.runUntilIdle();
        auto first = platform->lastAnalyzer;
        first->result("first words", range(0, 1));
        queue.runUntilIdle();
        engine->stop();
        engine->start(audio);  // before the first session has finalised
        queue.runUntilIdle();
        auto second = platform->lastAnalyzer;
        ASSERT_NE(first, second);
        first->result("first words revised", range(0, 1.2));
        second->result("second", range(0, 1));
        queue.runUntilIdle();
        EXPECT_TRUE(engine->isTranscribing());
        if (secondEndsFirst) {
            engine->stop();
            queue.runUntilIdle();
            second->finish(std::nullopt, 1.0);
            queue.runUntilIdle();
            EXPECT_EQ(finals().size(), 0u) << "the second's final waits for the first's";
        }
        first->finish(std::nullopt, 1.2);
        queue.runUntilIdle();
        if (!secondEndsFirst) {
            EXPECT_TRUE(engine->isTranscribing());
            engine->stop();
            queue.runUntilIdle();
            second->finish(std::nullopt, 1.0);
            queue.runUntilIdle();
        }
        const std::vector<TranscriptionResult> expected{
            {"first words", false, 1.0f, EngineType::appleSpeechAnalyzer},
            {"second", false, 1.0f, EngineType::appleSpeechAnalyzer},
            {"first words revised", true, 1.0f, EngineType::appleSpeechAnalyzer},
            {"second", true, 1.0f, EngineType::appleSpeechAnalyzer},
        };
        EXPECT_EQ(results, expected);
    }
}

TEST_F(AppleSpeechAnalyzerEngineTest, ContextualStringsAndLanguage)
{
    auto engine = makeEngine();
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many << QString::number(i);
    engine->setContextualStrings(many);
    EXPECT_EQ(engine->contextualStrings().size(), 100);
    engine->start(audio);
    queue.runUntilIdle();
    ASSERT_EQ(analyzer().contexts.size(), 1u);
    EXPECT_EQ(analyzer().contexts[0].size(), 100);
    engine->setContextualStrings({"Murmo"});
    ASSERT_EQ(analyzer().contexts.size(), 2u);
    EXPECT_EQ(analyzer().contexts[1], QStringList{"Murmo"});

    engine->setLanguage("en-GB");
    EXPECT_FALSE(engine->isTranscribing());
    queue.runUntilIdle();
    EXPECT_EQ(analyzer().finishInputCalls, 1);  // the old session still finalises
    EXPECT_EQ(engine->localeIdentifier(), "en-GB");
    EXPECT_EQ(store->string("selectedLanguage.appleSpeechAnalyzer"), "en-GB");
    EXPECT_EQ(store->string("selectedLanguage"), "en-GB");
}

// A finished session keeps nothing alive: once the engine and the platform let go of the
// analyzer, it is gone (the session and the analyzer's handlers do not hold each other).
TEST_F(AppleSpeechAnalyzerEngineTest, AFinishedSessionLeavesNothingBehind)
{
    auto engine = makeEngine();
    engine->start(audio);
    queue.runUntilIdle();
    std::weak_ptr<FakeAnalyzer> used = platform->lastAnalyzer;
    analyzer().result("done", range(0, 1));
    engine->stop();
    queue.runUntilIdle();
    analyzer().finish(std::nullopt, 1.0);
    queue.runUntilIdle();
    ASSERT_EQ(finals().size(), 1u);
    engine.reset();
    platform->lastAnalyzer.reset();
    EXPECT_TRUE(used.expired());
}

// An engine switch right after a stop: the engine goes while the analyzer's thread is in the
// middle of delivering the session's end. That delivery must not reach the engine, nor post
// anything for it, once the engine is gone.
TEST_F(AppleSpeechAnalyzerEngineTest, TheEngineGoesWhileTheAnalyzerDeliversTheEnd)
{
    auto engine = makeEngine();
    engine->start(audio);
    queue.runUntilIdle();
    auto delivering = platform->lastAnalyzer;
    delivering->result("last words", range(0, 1));
    engine->stop();
    queue.runUntilIdle();
    ASSERT_EQ(delivering->finishInputCalls, 1);

    // The analyzer's thread is held inside the delivery, at its log line.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    diag::setOutputSink([&](const std::string& line) {
        if (line.find("Finalizing SpeechAnalyzer") == std::string::npos)
            return;
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    std::thread analyzerThread([delivering] { delivering->finish(std::nullopt, 1.0); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    engine.reset();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    analyzerThread.join();
    diag::setOutputSink(nullptr);

    EXPECT_EQ(queue.pendingCount(), 0u);
    queue.runUntilIdle();
    EXPECT_TRUE(finals().empty());
}

// The buffer and session queues are the application's, shared by every engine it makes: what a
// replaced engine left queued there runs after the engine is gone and must do nothing, while
// the engine that follows on the same queues works as usual.
TEST_F(AppleSpeechAnalyzerEngineTest, AGoneEnginesQueuedWorkDoesNothingOnTheSharedQueues)
{
    ManualScheduler buffers{"buffers"};
    ManualScheduler sessions{"sessions"};
    {
        // A stop after the set-up: its end of input waits on the buffer queue.
        auto engine = makeEngine(queue, buffers, sessions);
        engine->start(audio);
        sessions.runUntilIdle();
        buffers.runUntilIdle();
        audio.send(numbered(1));
        engine->stop();
        ASSERT_GT(buffers.pendingCount(), 0u);
        auto stopped = platform->lastAnalyzer;
        engine.reset();
        EXPECT_EQ(stopped->finishInputCalls, 1);  // the engine ends the input as it goes
        buffers.runUntilIdle();
        EXPECT_EQ(stopped->finishInputCalls, 1);
        EXPECT_TRUE(stopped->appended.empty());
    }
    // A start whose set-up and first buffers are all still queued.
    auto gone = makeEngine(queue, buffers, sessions);
    sessions.runUntilIdle();  // its model load
    const int made = platform->analyzersMade;
    gone->start(audio);
    audio.send(numbered(2));
    ASSERT_GT(sessions.pendingCount() + buffers.pendingCount(), 0u);
    gone.reset();

    auto next = makeEngine(queue, buffers, sessions);
    next->start(audio);
    audio.send(numbered(3));
    sessions.runUntilIdle();
    buffers.runUntilIdle();
    queue.runUntilIdle();
    EXPECT_EQ(platform->analyzersMade, made + 1);  // the gone engine's set-up never ran
    ASSERT_EQ(analyzer().appended.size(), 1u);
    EXPECT_EQ(analyzer().appended[0].int16Samples()[0], 3);
    analyzer().result("next", range(0, 1));
    queue.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, "next");
}

// On real queues: an engine that goes while its set-up runs on the shared session queue waits for
// that set-up to let go of it, as it waited for the queue it once had to itself.
TEST_F(AppleSpeechAnalyzerEngineTest, AnEngineGoingDuringItsSetUpWaitsForItOnTheSharedQueue)
{
    SerialQueue buffers("com.murmo.test.analyzer.buffer");
    SerialQueue sessions("com.murmo.test.analyzer.session");
    auto engine = makeEngine(queue, buffers, sessions);
    sessions.sync([] {});  // its model load

    // The set-up is held at its first log line, on the session queue.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    diag::setOutputSink([&](const std::string& line) {
        if (line.find("Starting SpeechAnalyzer session") == std::string::npos)
            return;
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    engine->start(audio);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
    }
    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> destroyerThread{0};
    std::thread destroyer([&] {
        destroyerThread = ::gettid();
        engine.reset();
        destroyed = true;
    });
    // Released only once the destructor sleeps waiting for the set-up, after it marked the
    // session as going: released earlier, on a busy machine, the set-up would run on unaware.
    EXPECT_TRUE(test::waitUntilAsleep(destroyerThread));
    EXPECT_FALSE(destroyed.load());  // never true: the set-up still holds the engine
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    destroyer.join();
    diag::setOutputSink(nullptr);
    sessions.sync([] {});
    buffers.sync([] {});
    queue.runUntilIdle();
    EXPECT_EQ(platform->analyzersMade, 0);  // the set-up saw that its engine had gone
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(errors.empty());
}
