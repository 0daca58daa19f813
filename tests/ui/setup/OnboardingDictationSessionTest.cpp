#include "ui/setup/OnboardingDictationSession.h"

#include "app/cleanup/TextCleanupManager.h"
#include "app/hotkeys/HotkeyFormat.h"
#include "core/ManualScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "ui/setup/SetupFakes.h"
#include "ui/setup/SetupTexts.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

using test::FakeCapture;
using test::FakePermissions;
using test::FakeSpeech;
using test::FakeTidying;

constexpr std::uint32_t fn = ModifierFlags::function;
constexpr std::uint32_t ctrl = ModifierFlags::control;

class OnboardingDictationSessionTest : public ::testing::Test {
public:
    void SetUp() override
    {
        settings->setBool(settings_keys::fnKeyEnabled, true);
        settings->setString(settings_keys::fnKeyMode, QStringLiteral("hold"));
        // The language model is not asked unless a test says so.
        settings->setBool(settings_keys::enableAICleanup, false);
    }

    std::unique_ptr<OnboardingDictationSession> make()
    {
        return std::make_unique<OnboardingDictationSession>(OnboardingDictationSession::Dependencies{
            main, *settings, permissions, capture,
            [this]() -> std::unique_ptr<SpeechControl> {
                ++speechMade;
                if (!speechAvailable)
                    return nullptr;
                return std::make_unique<test::ForwardingSpeech>(speech, &speechError);
            },
            [this]() -> std::unique_ptr<NoteTidying> {
                ++tidyingMade;
                return std::make_unique<test::ForwardingTidying>(tidying);
            }});
    }

    // A session over a speech manager whose engine refuses the way the real one does; `engine`
    // points at it once the first take made it.
    std::unique_ptr<OnboardingDictationSession> makeRefusing(test::RefusingSpeech*& engine,
                                                             std::function<void(test::RefusingSpeech&)> arrange)
    {
        return std::make_unique<OnboardingDictationSession>(OnboardingDictationSession::Dependencies{
            main, *settings, permissions, capture,
            [this, &engine, arrange]() -> std::unique_ptr<SpeechControl> {
                auto made = std::make_unique<test::RefusingSpeech>(main);
                arrange(*made);
                engine = made.get();
                return made;
            },
            {}});
    }

    // Record pressed and the take started.
    void record()
    {
        session->toggleRecording();
        main.runUntilIdle();
    }
    void partial(const QString& text)
    {
        speech.results.send({text, false, 0.5f, speech.engine});
        main.runUntilIdle();
    }
    void final(const QString& text)
    {
        speech.deliverLatestFinal(text);
        main.runUntilIdle();
    }
    static QString rules(const QString& text) { return TextCleanupManager::fallbackCleanup(text, QStringLiteral("en-US")); }

    ManualScheduler main;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    FakePermissions permissions;
    FakeCapture capture;
    FakeSpeech speech;
    std::optional<QString> speechError;
    FakeTidying tidying;
    bool speechAvailable = true;
    int speechMade = 0;
    int tidyingMade = 0;
    std::unique_ptr<OnboardingDictationSession> session = make();
};

TEST_F(OnboardingDictationSessionTest, NothingIsMadeOrRecordedUntilTheFirstTake)
{
    EXPECT_EQ(speechMade, 0);
    EXPECT_FALSE(session->isRecording());
    session->toggleRecording();
    EXPECT_FALSE(session->isRecording()) << "the start runs on a later turn";
    main.runUntilIdle();
    EXPECT_TRUE(session->isRecording());
    EXPECT_EQ(speechMade, 1);
    EXPECT_EQ(capture.startCalls, 1);
    EXPECT_EQ(session->statusMessage(), setuptexts::listening());
}

TEST_F(OnboardingDictationSessionTest, FinalTextInTimeIsCleanedAndCompletesTheTrial)
{
    record();
    partial(QStringLiteral("lets reschedule"));
    session->stopRecording();
    EXPECT_TRUE(session->isFinishing());
    EXPECT_EQ(speech.stopCalls, 1);
    EXPECT_FALSE(capture.capturing);
    main.advanceSeconds(1.0);
    final(QStringLiteral("  lets reschedule our appointment  "));
    EXPECT_TRUE(session->hasCompletedDemo());
    EXPECT_EQ(session->displayedTranscript(), rules(QStringLiteral("lets reschedule our appointment")));
    EXPECT_EQ(session->statusMessage(), setuptexts::readyAnywhere());
    EXPECT_FALSE(session->isCleaning());
    // The fallback was withdrawn: nothing runs at 2.2 s.
    main.advanceSeconds(5);
    EXPECT_EQ(session->displayedTranscript(), rules(QStringLiteral("lets reschedule our appointment")));
}

TEST_F(OnboardingDictationSessionTest, WithoutAFinalTextTheTakeEndsAfterTwoPointTwoSeconds)
{
    struct Case {
        const char* name;
        QStringList partials;
        QString expected;  // empty: nothing captured
    };
    const Case cases[] = {
        {"latest partial text", {QStringLiteral("hello"), QStringLiteral("hello there"), QStringLiteral("   ")},
         QStringLiteral("hello there")},
        {"no text at all", {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = make();
        record();
        for (const QString& text : c.partials)
            partial(text);
        session->stopRecording();
        main.advanceSeconds(2.1);
        EXPECT_TRUE(session->isFinishing());
        main.advanceSeconds(0.1);
        main.runUntilIdle();
        EXPECT_FALSE(session->isFinishing());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(session->errorMessage(), setuptexts::nothingCaptured());
            EXPECT_FALSE(session->hasCompletedDemo());
            EXPECT_TRUE(session->statusMessage().isEmpty());
        } else {
            EXPECT_EQ(session->displayedTranscript(), rules(c.expected));
            EXPECT_TRUE(session->hasCompletedDemo());
        }
    }
}

// A busy machine: the recognizer is still working through the take when the fallback falls due.
// The take waits for its text, however long that takes, and ends with the latest partial text
// only once the recognizer has stopped working without a final (it failed).
TEST_F(OnboardingDictationSessionTest, ARecognizerStillWorkingAfterTwoPointTwoSecondsIsWaitedFor)
{
    struct Case {
        const char* name;
        QStringList partials;
        std::optional<QString> final;  // none: the recognizer gives up without one
        QString expected;              // empty: nothing captured
    };
    const Case cases[] = {
        {"final text, no partial before", {}, QStringLiteral("lets reschedule our appointment"),
         QStringLiteral("lets reschedule our appointment")},
        {"final text longer than the partial", {QStringLiteral("lets reschedule")},
         QStringLiteral("lets reschedule our appointment"), QStringLiteral("lets reschedule our appointment")},
        {"no final, a partial", {QStringLiteral("lets reschedule")}, std::nullopt, QStringLiteral("lets reschedule")},
        {"no final, nothing", {}, std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speech.finishing = false;
        session = make();
        record();
        for (const QString& text : c.partials)
            partial(text);
        session->stopRecording();
        speech.finishing = true;
        main.advanceSeconds(30);
        main.runUntilIdle();
        EXPECT_TRUE(session->isFinishing());
        EXPECT_FALSE(session->errorMessage());
        EXPECT_TRUE(session->displayedTranscript().isEmpty());
        speech.finishing = false;
        if (c.final)
            final(*c.final);
        else
            main.advanceSeconds(OnboardingDictationSession::fallbackFinishDelay);
        main.runUntilIdle();
        EXPECT_FALSE(session->isFinishing());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(session->errorMessage(), setuptexts::nothingCaptured());
        } else {
            EXPECT_EQ(session->displayedTranscript(), rules(c.expected));
            EXPECT_TRUE(session->hasCompletedDemo());
        }
    }
}

// The recognizer finishes just as the fallback looks again: its final is then still on its way
// through the main queue (to the speech manager, then to the session), and it is the text.
TEST_F(OnboardingDictationSessionTest, AFinalOnItsWayWhenTheRecognizerFinishesIsTheText)
{
    record();
    partial(QStringLiteral("lets reschedule"));
    session->stopRecording();
    speech.finishing = true;
    // Made before the fallback's next look, so at that moment it runs first.
    DelayedWork finishes = main.postAfter(seconds(2 * OnboardingDictationSession::fallbackFinishDelay), [this] {
        speech.finishing = false;
        main.post([this] { speech.deliverLatestFinal(QStringLiteral("lets reschedule our appointment")); });
    });
    main.advanceSeconds(10);
    main.runUntilIdle();
    EXPECT_EQ(session->displayedTranscript(), rules(QStringLiteral("lets reschedule our appointment")));
}

TEST_F(OnboardingDictationSessionTest, AnEmptyFinalTextFallsBackToTheLatestPartialText)
{
    record();
    partial(QStringLiteral("tuesday at three"));
    session->stopRecording();
    final(QString());
    EXPECT_EQ(session->displayedTranscript(), rules(QStringLiteral("tuesday at three")));

    record();
    session->stopRecording();
    final(QStringLiteral("  "));
    EXPECT_EQ(session->errorMessage(), setuptexts::nothingCaptured());
    EXPECT_FALSE(session->hasCompletedDemo());
}

TEST_F(OnboardingDictationSessionTest, StartFailuresLeaveTheSessionIdleWithTheirMessage)
{
    struct Case {
        const char* name;
        std::function<void(OnboardingDictationSessionTest&)> arrange;
        QString message;
        int captureStarts;
    };
    const Case cases[] = {
        {"microphone", [](auto& t) { t.permissions.microphone = PermissionState::denied; },
         setuptexts::microphoneStillNeeded(), 0},
        {"speech", [](auto& t) { t.permissions.speech = PermissionState::restricted; }, setuptexts::speechStillNeeded(), 0},
        {"no recognizer", [](auto& t) { t.speechAvailable = false; }, setuptexts::couldNotStartRecognition(), 0},
        {"capture", [](auto& t) { t.capture.startResults = {false}; }, setuptexts::couldNotStartMicrophone(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        permissions = FakePermissions{};
        capture.reset();
        speechAvailable = true;
        speechError.reset();
        session = make();
        c.arrange(*this);
        record();
        EXPECT_FALSE(session->isRecording());
        EXPECT_EQ(session->errorMessage(), c.message);
        EXPECT_EQ(capture.startCalls, c.captureStarts);
        EXPECT_FALSE(capture.capturing);
    }
}

// The real speech manager hears an engine's refusal a turn later: the take shows that reason,
// not a guess made before it arrived.
TEST_F(OnboardingDictationSessionTest, EngineThatDoesNotStartReportsItsOwnReason)
{
    for (const std::optional<QString>& reason : {std::optional<QString>(QStringLiteral("Whisper model is not ready.")),
                                                 std::optional<QString>(QString())}) {
        test::RefusingSpeech* refusing = nullptr;
        session = makeRefusing(refusing, [&](test::RefusingSpeech& made) { made.refusal = reason; });
        capture.reset();
        record();
        EXPECT_FALSE(session->isRecording());
        EXPECT_EQ(session->errorMessage(), reason->isEmpty() ? setuptexts::couldNotStartTranscription() : *reason);
        EXPECT_EQ(capture.startCalls, 1);
        EXPECT_EQ(capture.stopCalls, 1) << "capture is stopped again";
        EXPECT_TRUE(session->statusMessage().isEmpty());
        ASSERT_NE(refusing, nullptr);
        EXPECT_EQ(refusing->starts, 1);
    }
}

// The Whisper engine loads its model when the trial's speech manager is made, at the first take:
// that take waits for the model, saying so, and starts by itself; a model that cannot be loaded
// gives the engine's own reason; Stop while waiting ends the wait.
TEST_F(OnboardingDictationSessionTest, TheFirstTakeWaitsForTheSpeechModel)
{
    struct Case {
        const char* name;
        std::function<void(test::RefusingSpeech&, OnboardingDictationSession&)> whileWaiting;
        bool recording;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"the model loads", [](test::RefusingSpeech& s, auto&) { s.preparing = false; }, true, std::nullopt},
        {"the model cannot be loaded",
         [](test::RefusingSpeech& s, auto&) {
             s.preparing = false;
             s.failure = QStringLiteral("Whisper runtime failed to initialize.");
         },
         false, QStringLiteral("Whisper runtime failed to initialize.")},
        {"Stop before it is ready",
         [](test::RefusingSpeech& s, OnboardingDictationSession& session) {
             session.toggleRecording();
             s.preparing = false;
         },
         false, setuptexts::stillPreparing()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RefusingSpeech* engine = nullptr;
        session = makeRefusing(engine, [](test::RefusingSpeech& made) { made.preparing = true; });
        capture.reset();
        record();
        ASSERT_NE(engine, nullptr);
        EXPECT_TRUE(session->isPreparing());
        EXPECT_FALSE(session->isRecording());
        EXPECT_EQ(session->statusMessage(), setuptexts::preparingEngine());
        EXPECT_FALSE(session->errorMessage().has_value()) << "no refusal is shown while the model loads";
        EXPECT_EQ(capture.startCalls, 0) << "the microphone waits for the model";
        main.advanceSeconds(3);
        EXPECT_TRUE(session->isPreparing()) << "a model may take its time";

        c.whileWaiting(*engine, *session);
        main.advanceSeconds(OnboardingDictationSession::enginePollInterval);
        main.runUntilIdle();
        EXPECT_FALSE(session->isPreparing());
        EXPECT_EQ(session->isRecording(), c.recording);
        EXPECT_EQ(session->errorMessage(), c.error);
        EXPECT_EQ(capture.startCalls, c.recording ? 1 : 0);
        EXPECT_EQ(engine->starts, c.recording ? 1 : 0);
        main.advanceSeconds(3);
        EXPECT_EQ(session->isRecording(), c.recording) << "nothing starts later";
    }
}

TEST_F(OnboardingDictationSessionTest, MissingPermissionAfterACompletedTakeKeepsTheTranscript)
{
    record();
    session->stopRecording();
    final(QStringLiteral("hello"));
    ASSERT_TRUE(session->hasCompletedDemo());
    permissions.microphone = PermissionState::denied;
    record();
    EXPECT_EQ(session->errorMessage(), setuptexts::microphoneStillNeeded());
    EXPECT_EQ(session->displayedTranscript(), rules(QStringLiteral("hello")));
    EXPECT_TRUE(session->hasCompletedDemo());
}

TEST_F(OnboardingDictationSessionTest, SkipWhileFinishingStillTakesALateFinalText)
{
    record();
    session->stopRecording();
    ASSERT_TRUE(session->isFinishing());
    session->skipDemo();
    EXPECT_FALSE(session->isFinishing());
    EXPECT_TRUE(session->hasCompletedDemo());
    EXPECT_FALSE(session->errorMessage().has_value());
    // The fallback went with the skip.
    main.advanceSeconds(3);
    EXPECT_TRUE(session->displayedTranscript().isEmpty());
    // The engine's final text, late, is handled like any final text.
    final(QStringLiteral("late words"));
    EXPECT_EQ(session->displayedTranscript(), rules(QStringLiteral("late words")));
}

TEST_F(OnboardingDictationSessionTest, SkipAfterAFailedTakeClearsTheError)
{
    permissions.microphone = PermissionState::denied;
    record();
    ASSERT_TRUE(session->errorMessage().has_value());
    session->skipDemo();
    EXPECT_FALSE(session->errorMessage().has_value());
    EXPECT_TRUE(session->hasCompletedDemo());
}

TEST_F(OnboardingDictationSessionTest, DictationKeyInHoldMode)
{
    struct Change {
        std::uint32_t flags;
        bool turn;  // a turn of the main loop follows
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
        bool recording;
    };
    const Case cases[] = {
        {"held", {{fn, true}}, true},
        {"repeated flag changes while held start once", {{fn, true}, {fn | ctrl, true}, {fn, true}}, true},
        {"released", {{fn, true}, {0, true}}, false},
        // The release arrives before the start has run: the start is withdrawn, the microphone
        // never opens.
        {"short tap", {{fn, false}, {0, true}}, false},
        {"tap, then held again", {{fn, false}, {0, false}, {fn, true}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.reset();
        speech.transcribing = false;
        session = make();
        for (const Change& change : c.changes) {
            session->handleFlagsChanged(change.flags);
            if (change.turn)
                main.runUntilIdle();
        }
        EXPECT_EQ(session->isRecording(), c.recording);
        EXPECT_EQ(capture.capturing, c.recording);
        EXPECT_LE(capture.startCalls, 1);
    }
}

TEST_F(OnboardingDictationSessionTest, DictationKeyReleaseStopsATakeStartedWithRecord)
{
    record();
    session->handleFlagsChanged(fn);
    main.runUntilIdle();
    EXPECT_TRUE(session->isHoldingFn());
    EXPECT_EQ(capture.startCalls, 1);
    session->handleFlagsChanged(0);
    EXPECT_TRUE(session->isFinishing());
}

TEST_F(OnboardingDictationSessionTest, DictationKeyInToggleModeAndSwitchedOff)
{
    settings->setString(settings_keys::fnKeyMode, QStringLiteral("double"));
    session->handleFlagsChanged(fn);
    main.runUntilIdle();
    EXPECT_FALSE(session->isRecording()) << "the key alone does nothing in toggle mode";
    session->handleFlagsChanged(fn | ctrl);
    main.runUntilIdle();
    EXPECT_TRUE(session->isRecording());
    session->handleFlagsChanged(fn | ctrl);
    main.runUntilIdle();
    EXPECT_TRUE(session->isRecording()) << "one press of the pair toggles once";
    session->handleFlagsChanged(0);
    session->handleFlagsChanged(fn | ctrl);
    EXPECT_TRUE(session->isFinishing());

    settings->setBool(settings_keys::fnKeyEnabled, false);
    session = make();
    session->handleFlagsChanged(fn | ctrl);
    session->handleFlagsChanged(fn);
    main.runUntilIdle();
    EXPECT_FALSE(session->isRecording());
}

TEST_F(OnboardingDictationSessionTest, LanguageModelCleanupOnlyWhereItMayRun)
{
    settings->setBool(settings_keys::enableAICleanup, true);
    struct Case {
        const char* name;
        EngineType engine;
        QString text;
        bool asksModel;
    };
    const Case cases[] = {
        {"built-in engine", EngineType::appleSpeechAnalyzer, QStringLiteral("hello there"), true},
        {"whisper", EngineType::whisper, QStringLiteral("hello there"), false},
        {"strong language", EngineType::appleSpeechAnalyzer, QStringLiteral("oh SHIT it works"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tidying.cleanups.clear();
        tidyingMade = 0;
        speech.engine = c.engine;
        speech.transcribing = false;
        session = make();
        record();
        session->stopRecording();
        final(c.text);
        EXPECT_EQ(tidying.cleanups.size(), c.asksModel ? 1u : 0u);
        EXPECT_EQ(tidyingMade, c.asksModel ? 1 : 0) << "the model is made only when asked";
        if (!c.asksModel) {
            EXPECT_EQ(session->displayedTranscript(), rules(c.text));
        }
    }
}

TEST_F(OnboardingDictationSessionTest, LanguageModelAnswerOrFailure)
{
    settings->setBool(settings_keys::enableAICleanup, true);
    record();
    session->stopRecording();
    final(QStringLiteral("lets meet tuesday"));
    ASSERT_EQ(tidying.cleanups.size(), 1u);
    EXPECT_TRUE(session->isCleaning());
    EXPECT_EQ(session->statusMessage(), setuptexts::polishing());
    // Another final text while cleaning is ignored.
    speech.deliverLatestFinal(QStringLiteral("other"));
    main.runUntilIdle();
    EXPECT_EQ(tidying.cleanups.size(), 1u);
    tidying.cleanups[0].done({QStringLiteral("Let's meet Tuesday."), {}});
    EXPECT_EQ(session->displayedTranscript(), QStringLiteral("Let's meet Tuesday."));
    EXPECT_TRUE(session->hasCompletedDemo());

    record();
    session->stopRecording();
    final(QStringLiteral("second take"));
    ASSERT_EQ(tidying.cleanups.size(), 2u);
    tidying.cleanups[1].done({std::nullopt, QStringLiteral("model went away")});
    EXPECT_EQ(session->displayedTranscript(), rules(QStringLiteral("second take")));
    EXPECT_FALSE(session->errorMessage().has_value());
    EXPECT_EQ(tidyingMade, 1) << "one cleanup model for the session";
}

TEST_F(OnboardingDictationSessionTest, CancelDuringCleaningStillShowsTheResult)
{
    settings->setBool(settings_keys::enableAICleanup, true);
    record();
    session->stopRecording();
    final(QStringLiteral("hello"));
    session->cancel();
    EXPECT_FALSE(session->isCleaning());
    tidying.cleanups[0].done({QStringLiteral("Hello."), {}});
    EXPECT_EQ(session->displayedTranscript(), QStringLiteral("Hello."));
    EXPECT_TRUE(session->hasCompletedDemo());
}

TEST_F(OnboardingDictationSessionTest, ReleasingTheManagersEndsTheTakeAndDropsTheRecognizer)
{
    settings->setBool(settings_keys::enableAICleanup, true);
    record();
    ASSERT_TRUE(session->hasSpeechManager());
    session->releaseManagers();
    EXPECT_FALSE(session->hasSpeechManager());
    EXPECT_FALSE(session->isRecording());
    EXPECT_FALSE(capture.capturing);
    EXPECT_EQ(speech.stopCalls, 1);
    // A final text of the released recognizer reaches nothing.
    speech.deliverLatestFinal(QStringLiteral("late"));
    main.advanceSeconds(3);
    EXPECT_TRUE(session->displayedTranscript().isEmpty());
    EXPECT_TRUE(tidying.cleanups.empty());
}

}  // namespace
}  // namespace murmo
