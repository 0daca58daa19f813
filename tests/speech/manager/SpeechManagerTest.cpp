#include "SpeechManagerFixture.h"

#include <QLocale>

#include <functional>

using namespace murmo;
using namespace murmo::test;

namespace {

using Finals = std::vector<QString>;

class SpeechManagerTest : public SpeechManagerFixture {};

// --- Engine choice and fallback ---

struct ConstructionCase {
    const char* name;
    QVariantMap stored;
    bool analyzerAvailable;
    bool modelDownloaded;
    EngineType expectedActive;
    std::optional<QString> expectedModelIdAsked;  // for the first engine made
    EngineType expectedFirstMade;
};

TEST_F(SpeechManagerTest, ConstructionChoosesTheSelectedEngineOrFallsBackQuietly)
{
    const std::vector<ConstructionCase> cases{
        {"nothing stored", {}, true, false, EngineType::appleSpeechAnalyzer, std::nullopt,
         EngineType::appleSpeechAnalyzer},
        {"legacy type is not selectable", {{"selectedEngine", "appleSpeech"}}, true, false,
         EngineType::appleSpeechAnalyzer, std::nullopt, EngineType::appleSpeechAnalyzer},
        {"unknown raw value", {{"selectedEngine", "Whisper"}}, true, false, EngineType::appleSpeechAnalyzer,
         std::nullopt, EngineType::appleSpeechAnalyzer},
        {"whisper, model not downloaded", {{"selectedEngine", "whisper"}, {"selectedModelId", "tiny"}}, true, false,
         EngineType::appleSpeech, QString("tiny"), EngineType::whisper},
        {"whisper, model downloaded", {{"selectedEngine", "whisper"}, {"selectedModelId", "tiny"}}, true, true,
         EngineType::whisper, QString("tiny"), EngineType::whisper},
        {"analyzer not available", {{"selectedEngine", "appleSpeechAnalyzer"}}, false, false, EngineType::appleSpeech,
         std::nullopt, EngineType::appleSpeechAnalyzer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made.clear();
        lines.clear();
        settings = SettingsStore::inMemory(c.stored);
        available_[EngineType::appleSpeechAnalyzer] = c.analyzerAvailable;
        downloadedModels.clear();
        if (c.modelDownloaded)
            downloadedModels.insert("tiny");
        make();
        EXPECT_EQ(manager->activeEngineType(), c.expectedActive);
        EXPECT_EQ(engine().engineType(), c.expectedActive);
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.front().type, c.expectedFirstMade);
        EXPECT_EQ(made.front().modelId, c.expectedModelIdAsked);
        EXPECT_FALSE(manager->lastError());
        EXPECT_EQ(settings->storedValues(), c.stored) << "construction never rewrites the choice";
        manager.reset();
    }
}

// Built-in speech models come with the system's packages, not from a download in Murmo: its
// not-ready text names the package that brings the chosen language, or says none does.
TEST_F(SpeechManagerTest, BuiltInSpeechNotReadyNamesThePackageThatBringsTheLanguage)
{
    struct Case {
        const char* language;
        const char* expectedStart;
        const char* expectedEnd;
    };
    const Case cases[] = {
        {"en-US", "Built-in speech model is not ready. Install the package \"pocketsphinx-en-us\" for English", "."},
        {"en_gb", "Built-in speech model is not ready. Install the package \"pocketsphinx-en-us\" for English", "."},
        {"de-DE", "Built-in speech model is not ready, and no package brings German",
         ". Choose Whisper for this language."},
    };
    available_[EngineType::appleSpeechAnalyzer] = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        settings->setString("selectedLanguage.appleSpeechAnalyzer", c.language);
        make();
        notifications.post("EngineChanged", {{"engineType", "appleSpeechAnalyzer"}});
        EXPECT_EQ(manager->activeEngineType(), EngineType::appleSpeech);
        const QString text = manager->lastError().value_or(QString());
        EXPECT_TRUE(text.startsWith(c.expectedStart)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(c.expectedEnd)) << text.toStdString();
        EXPECT_FALSE(text.contains("Download")) << text.toStdString();
        manager.reset();
    }
}

TEST_F(SpeechManagerTest, SwitchToAnEngineThatIsNotReadyKeepsTheChoiceAndWaitsForItsModel)
{
    make();
    notifications.post("EngineChanged", {{"engineType", "whisper"}, {"modelId", "base"}});

    EXPECT_EQ(manager->activeEngineType(), EngineType::appleSpeech);
    EXPECT_EQ(manager->lastError(), QString("Whisper model is not ready. Download the model first."));
    EXPECT_EQ(settings->string("selectedEngine"), "whisper");
    EXPECT_EQ(settings->string("selectedModelId"), "base");
    EXPECT_TRUE(printed("📨 SpeechManager: Received EngineChanged notification (Whisper, modelId: base)"));
    EXPECT_TRUE(printed("🔀 SpeechManager: Requested engine switch to Whisper (modelId: base)"));
    EXPECT_TRUE(printed("⚠️ SpeechManager: Whisper not ready, using built-in fallback"));

    // Another model's download changes nothing.
    downloadedModels = {"base", "small"};
    notifications.post("ModelDownloadCompleted", {{"modelId", "small"}});
    EXPECT_EQ(manager->activeEngineType(), EngineType::appleSpeech);

    notifications.post("ModelDownloadCompleted", {{"modelId", "base"}});
    EXPECT_EQ(manager->activeEngineType(), EngineType::whisper);
    EXPECT_EQ(made.back().modelId, QString("base"));
    EXPECT_FALSE(manager->lastError());
    EXPECT_TRUE(printed("🔄 SpeechManager: Model base ready, switching to Whisper"));
    EXPECT_TRUE(printed("✅ SpeechManager: Active engine is now Whisper"));

    // The chosen engine is active: a download does not switch again.
    const auto engines = made.size();
    notifications.post("ModelDownloadCompleted", {{"modelId", "base"}});
    EXPECT_EQ(made.size(), engines);
}

// A failure must not look like success: while the built-in recognizer takes the dictations of the
// engine the user chose, the manager says which recognizer runs and why, from the start, after a
// switch and after a dictation had to fall back; it stops saying so once the chosen engine runs.
// On the Models pane, which shows it under the engines and above the models, it sends nobody to
// "Settings, Models".
TEST_F(SpeechManagerTest, WhileTheBuiltInRecognizerStandsInItSaysForWhichEngineAndWhy)
{
    const QString builtIn = "Dictating with Built-in speech: ";
    const QString smallMissing = builtIn + "the Whisper model Small is not downloaded. Download it in Settings, "
                                           "Models, or choose another engine there.";
    const QString smallMissingHere =
        builtIn + "the Whisper model Small is not downloaded. Download it below, or choose another engine above.";
    const QString packageMissing = builtIn + "Built-in speech model is not ready. Install the package "
                                             "\"pocketsphinx-en-us\" for English (United States).";
    struct Case {
        const char* name;
        QVariantMap stored;
        std::function<void()> act;  // after the manager is made
        QString expected;
        QString onModelsPane;
    };
    const std::vector<Case> cases{
        {"at start: Whisper chosen, its model missing",
         {{"selectedEngine", "whisper"}, {"selectedModelId", "whisper-small"}}, [] {}, smallMissing, smallMissingHere},
        {"at start: Whisper chosen without a model", {{"selectedEngine", "whisper"}, {"selectedModelId", ""}}, [] {},
         builtIn + "no Whisper model is chosen. Choose one in Settings, Models.",
         builtIn + "no Whisper model is chosen. Choose one below."},
        {"at start: the chosen engine is there", {}, [] {}, QString(), QString()},
        {"a switch to Whisper without its model", {},
         [&] { notifications.post("EngineChanged", {{"engineType", "whisper"}, {"modelId", "whisper-small"}}); },
         smallMissing, smallMissingHere},
        {"a dictation whose engine became unavailable", {},
         [&] {
             settings->setString("selectedLanguage.appleSpeechAnalyzer", "en-US");
             engine().available = false;
             start();
         },
         packageMissing, packageMissing},
        {"the model downloaded meanwhile",
         {{"selectedEngine", "whisper"}, {"selectedModelId", "whisper-small"}},
         [&] {
             downloadedModels.insert("whisper-small");
             notifications.post("ModelDownloadCompleted", {{"modelId", "whisper-small"}});
         },
         QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings = SettingsStore::inMemory(c.stored);
        downloadedModels.clear();
        make();
        c.act();
        main.runUntilIdle();
        EXPECT_EQ(manager->standInReason(), c.expected);
        EXPECT_EQ(manager->standInReasonOnModelsPane(), c.onModelsPane);
        EXPECT_EQ(manager->activeEngineType() == EngineType::appleSpeech, !c.expected.isEmpty());
        manager.reset();
    }
}

TEST_F(SpeechManagerTest, SwitchStopsARunningDictationAndDropsTheOldEnginesStreams)
{
    make();
    start();
    FakeEngine* old = &engine();
    auto oldLog = old->log;
    old->sendResult("before the switch", false);
    main.runUntilIdle();

    manager->switchEngine(EngineType::appleSpeech, std::nullopt);
    EXPECT_EQ(oldLog->stops, 1);
    EXPECT_TRUE(oldLog->destroyed);
    EXPECT_FALSE(manager->isTranscribing());
    EXPECT_EQ(manager->activeEngineType(), EngineType::appleSpeech);
    EXPECT_EQ(settings->string("selectedEngine"), "appleSpeech");
    EXPECT_EQ(settings->string("selectedModelId"), "");
    main.runUntilIdle();
    // Its final can no longer come: the dictation ends with what the engine had recognised.
    EXPECT_EQ(finals["A"], Finals{"before the switch"});
}

TEST_F(SpeechManagerTest, StartFallsBackToTheBuiltInRecognizerWhenTheEngineIsNoLongerAvailable)
{
    make();
    auto analyzerLog = engine().log;
    engine().available = false;

    int lastErrorChanges = 0;
    QObject::connect(manager.get(), &SpeechManager::lastErrorChanged, [&] { ++lastErrorChanges; });
    start();

    EXPECT_EQ(manager->activeEngineType(), EngineType::appleSpeech);
    EXPECT_TRUE(manager->isTranscribing());
    EXPECT_EQ(engine().log->starts, 1);
    EXPECT_EQ(analyzerLog->starts, 0);
    EXPECT_FALSE(manager->lastError()) << "cleared once the built-in recognizer runs";
    EXPECT_EQ(lastErrorChanges, 2);
    EXPECT_EQ(settings->value("selectedEngine"), QVariant()) << "the choice is kept for the next time";
    EXPECT_TRUE(printed("⚠️ SpeechManager: Built-in speech model not ready, falling back to built-in recognition"));
}

TEST_F(SpeechManagerTest, AnEngineThatCannotStartLeavesTheManagerIdleWithItsError)
{
    acceptsStart_[EngineType::appleSpeechAnalyzer] = false;
    make();
    start();
    EXPECT_FALSE(manager->isTranscribing());
    EXPECT_TRUE(printed("❌ SpeechManager: Engine failed to start transcription"));
    main.runUntilIdle();
    EXPECT_EQ(manager->lastError(), QString("The recognizer could not start."));
    EXPECT_TRUE(printed("❌ SpeechManager: Engine error: The recognizer could not start."));
    // The caller saw the failure at once; no final (not even an empty one) follows.
    main.advanceSeconds(10);
    EXPECT_TRUE(finals["A"].empty());

    // Stopping does nothing; a later start tries again.
    manager->stopTranscription();
    EXPECT_EQ(engine().log->stops, 0);
    engine().acceptsStart = true;
    start("B");
    EXPECT_TRUE(manager->isTranscribing());
    EXPECT_FALSE(manager->lastError());
}

// --- Dictation ---

TEST_F(SpeechManagerTest, StartAndStopAreIdempotent)
{
    make();
    start("A");
    start("B");
    EXPECT_EQ(engine().log->starts, 1);
    EXPECT_TRUE(printed("🎙️ SpeechManager: Starting transcription with Built-in speech"));

    manager->stopTranscription();
    manager->stopTranscription();
    EXPECT_EQ(engine().log->stops, 1);
    EXPECT_TRUE(printed("⏳ SpeechManager: Waiting for Built-in speech final transcription result"));

    engine().sendResult("hello", true, 0.8f);
    main.runUntilIdle();
    EXPECT_EQ(finals["A"], Finals{"hello"}) << "the second start changed nothing";
    EXPECT_TRUE(finals["B"].empty());
    EXPECT_FLOAT_EQ(manager->confidence(), 0.8f);
}

TEST_F(SpeechManagerTest, ResultsArePublishedAndTheFinalTextGoesToTheCallback)
{
    make();
    std::vector<TranscriptionResult> published;
    auto subscription = manager->transcriptionPublisher().subscribe(
        [&](const TranscriptionResult& r) { published.push_back(r); });
    start();
    engine().sendResult("hel", false, 0.3f);
    main.runUntilIdle();
    EXPECT_EQ(manager->transcribedText(), "hel");
    EXPECT_FLOAT_EQ(manager->confidence(), 0.3f);

    manager->stopTranscription();
    engine().sendResult("hello", true, 0.9f);
    main.runUntilIdle();
    EXPECT_EQ(finals["A"], Finals{"hello"});
    EXPECT_EQ(manager->transcribedText(), "");
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[1].isFinal);
    // The manager sets no time limit of its own for this engine.
    main.advanceSeconds(30);
    EXPECT_EQ(finals["A"].size(), 1u);
}

// The built-in recognizer may not deliver a final text: 1.2 s after the stop the manager hands
// over the latest partial itself, unless the recognizer is still working through the audio.
struct FlushCase {
    const char* name;
    const char* partial;           // nullptr: no partial result
    double eventAt;                // seconds after the stop
    enum { none, final, error } event;
    Finals expected;               // after 5 s
    std::optional<QString> lastError;
    double workingFor = 0;         // seconds after the stop the recognizer still works
    bool justAheadOfTheFlush = false;  // the event comes at the flush's own moment, just before it
};

TEST_F(SpeechManagerTest, BuiltInRecognizerStopFlush)
{
    const std::vector<FlushCase> cases{
        {"final within 1.2 s", "hello wor", 1.1, FlushCase::final, {"hello world"}, std::nullopt},
        {"nothing within 1.2 s", "hello wor", 0, FlushCase::none, {"hello wor"}, std::nullopt},
        {"late final after the flush is a repeat", "hello wor", 1.5, FlushCase::final, {"hello wor"}, std::nullopt},
        // What was recognised before the error is not dropped.
        {"error within 1.2 s", "hello wor", 0.5, FlushCase::error, {"hello wor"}, std::nullopt},
        // An empty text ends the dictation all the same: nothing waits for it after.
        {"empty text", nullptr, 0, FlushCase::none, {""}, std::nullopt},
        {"empty text, final later", nullptr, 2.0, FlushCase::final, {"", "hello world"}, std::nullopt},
        {"still working at 1.2 s: its late final is the text", "hello wor", 4.0, FlushCase::final, {"hello world"},
         std::nullopt, 4.0},
        {"still working, then done without a final", "hello wor", 0, FlushCase::none, {"hello wor"}, std::nullopt, 3.0},
        // The recognizer's final is handled just before the flush falls due, so the final is
        // still on its way to the manager (behind the flush) when the flush finds the
        // recognizer done: the final is the text, not the partial before it.
        {"done just as the flush falls due", "hello wor", 1.2, FlushCase::final, {"hello world"}, std::nullopt, 1.2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finals.clear();
        lines.clear();
        settings = SettingsStore::inMemory({{"selectedEngine", "whisper"}});  // legacy stands in
        make();
        ASSERT_EQ(manager->activeEngineType(), EngineType::appleSpeech);
        start();
        if (c.partial)
            engine().sendResult(c.partial, false);
        main.runUntilIdle();
        // Made before the stop, so at the same moment it runs ahead of the manager's flush.
        DelayedWork finishing;
        if (c.justAheadOfTheFlush)
            finishing = main.postAfter(seconds(c.eventAt), [this] {
                engine().finishing = false;
                engine().sendResult("hello world", true);
            });
        manager->stopTranscription();
        engine().finishing = c.workingFor > 0;
        if (c.workingFor > 0 && c.event == FlushCase::none) {
            main.advanceSeconds(c.workingFor);
            engine().finishing = false;
        }
        if (c.event != FlushCase::none && !c.justAheadOfTheFlush) {
            main.advanceSeconds(c.eventAt);
            engine().finishing = false;
            if (c.event == FlushCase::final)
                engine().sendResult("hello world", true);
            else
                engine().sendError("Recognition failed.");
        }
        main.advanceSeconds(5);
        EXPECT_EQ(finals["A"], c.expected);
        EXPECT_EQ(manager->lastError(), c.lastError);
        EXPECT_EQ(manager->transcribedText(), "");
        const bool flushed = c.partial && (c.event != FlushCase::final || (c.eventAt >= 1.2 - 1e-9 && c.workingFor == 0));
        EXPECT_EQ(printed("🧩 SpeechManager: Flushing pending transcription after stop"), flushed);
        manager.reset();
    }
}

// Whoever waits for a stopped dictation's text with a clock of its own (the first-run trial) asks
// this: the manager is finishing only while that text is still to come from an engine at work.
TEST_F(SpeechManagerTest, FinishingLastsFromTheStopUntilTheFinalWhileTheEngineWorks)
{
    make();
    engine().finishing = true;  // the engine's word alone is not enough: nothing was stopped
    EXPECT_FALSE(manager->isFinishing());
    start();
    EXPECT_FALSE(manager->isFinishing());
    manager->stopTranscription();
    EXPECT_TRUE(manager->isFinishing());
    main.advanceSeconds(30);
    EXPECT_TRUE(manager->isFinishing());
    engine().finishing = false;
    EXPECT_FALSE(manager->isFinishing()) << "an engine that stopped working sends no final";
    engine().finishing = true;
    engine().sendResult("hello world", true);
    main.runUntilIdle();
    EXPECT_EQ(finals["A"], (Finals{"hello world"}));
    EXPECT_FALSE(manager->isFinishing());
}

// Another engine has no flush: its final decides, an empty one included, which ends a dictation
// that recognised nothing. It ends it once; a text that still comes afterwards goes on.
TEST_F(SpeechManagerTest, AnEmptyFinalEndsTheDictationOnce)
{
    make();
    start();
    manager->stopTranscription();
    for (const char* text : {"", "", "hello"})
        engine().sendResult(text, true);
    main.advanceSeconds(30);
    EXPECT_EQ(finals["A"], (Finals{"", "hello"}));
}

TEST_F(SpeechManagerTest, AFlushClearsAFallbackMessage)
{
    settings = SettingsStore::inMemory({{"selectedEngine", "whisper"}});
    make();
    downloadedModels.clear();
    manager->switchEngine(EngineType::whisper, QString("tiny"));
    ASSERT_TRUE(manager->lastError());
    start();
    manager->stopTranscription();
    main.advanceSeconds(1.2);
    EXPECT_FALSE(manager->lastError());
}

// --- A late final belongs to its own dictation ---

TEST_F(SpeechManagerTest, ALateFinalGoesToTheDictationThatProducedIt)
{
    make();
    start("A");
    engine().sendResult("first dict", false);
    main.runUntilIdle();
    manager->stopTranscription();

    start("B");
    ASSERT_TRUE(manager->isTranscribing());
    EXPECT_EQ(manager->transcribedText(), "") << "B starts without A's text";
    engine().sendResult("second", false);
    engine().sendResult("first dictation", true);  // A's final, late
    main.runUntilIdle();

    EXPECT_EQ(finals["A"], Finals{"first dictation"});
    EXPECT_TRUE(finals["B"].empty());
    EXPECT_TRUE(manager->isTranscribing()) << "B goes on";
    EXPECT_EQ(manager->transcribedText(), "second");

    manager->stopTranscription();
    engine().sendResult("second dictation", true);
    main.runUntilIdle();
    EXPECT_EQ(finals["B"], Finals{"second dictation"});
    EXPECT_EQ(finals["A"].size(), 1u);
}

TEST_F(SpeechManagerTest, ABuiltInDictationStoppedJustBeforeANewStartKeepsItsFlush)
{
    settings = SettingsStore::inMemory({{"selectedEngine", "whisper"}});  // legacy stands in
    make();
    start("A");
    engine().sendResult("alpha", false);
    main.runUntilIdle();
    manager->stopTranscription();
    main.advanceSeconds(0.5);

    start("B");
    engine().sendResult("beta", false);
    main.advanceSeconds(0.8);  // A's flush falls due
    EXPECT_EQ(finals["A"], Finals{"alpha"});
    EXPECT_TRUE(finals["B"].empty());
    EXPECT_EQ(manager->transcribedText(), "beta");

    // A's own final still comes: A's text was handed over already.
    engine().sendResult("alpha!", true);
    main.runUntilIdle();
    EXPECT_EQ(finals["A"], Finals{"alpha"});
    EXPECT_TRUE(finals["B"].empty());

    manager->stopTranscription();
    main.advanceSeconds(1.2);
    EXPECT_EQ(finals["B"], Finals{"beta"});
}

// --- Notifications ---

TEST_F(SpeechManagerTest, MalformedNotificationsAreIgnored)
{
    make();
    const auto engines = made.size();
    const std::vector<QVariantMap> engineChanged{
        {},
        {{"engineType", 2}},
        {{"engineType", "Whisper"}},
        {{"engineType", " whisper"}},
        {{"engineType", QStringList{"whisper"}}},
    };
    for (const auto& info : engineChanged)
        notifications.post("EngineChanged", info);
    EXPECT_EQ(made.size(), engines);

    const std::vector<QVariantMap> languageChanged{
        {},
        {{"locale", 5}},
        {{"locale", "   "}},
        {{"engineType", "whisper"}},
    };
    for (const auto& info : languageChanged)
        notifications.post("LanguageChanged", info);
    EXPECT_TRUE(settings->storedValues().isEmpty());

    // The legacy engine stands in for Whisper; downloads with unusable payloads change nothing.
    settings->setString("selectedEngine", "whisper");
    settings->setString("selectedModelId", "tiny");
    manager->switchEngine(EngineType::whisper, QString("tiny"));
    downloadedModels.insert("tiny");
    const auto afterSwitch = made.size();
    for (const auto& info : std::vector<QVariantMap>{{}, {{"modelId", 7}}, {{"modelId", "tiny "}}})
        notifications.post("ModelDownloadCompleted", info);
    EXPECT_EQ(made.size(), afterSwitch);
    // No stored choice reads as the default engine, as it does at construction.
    settings->remove("selectedEngine");
    notifications.post("ModelDownloadCompleted", {{"modelId", "tiny"}});
    EXPECT_EQ(made.size(), afterSwitch + 1);
    EXPECT_EQ(manager->activeEngineType(), EngineType::appleSpeechAnalyzer);
}

TEST_F(SpeechManagerTest, EngineChangedWithAModelIdThatIsNotAStringSwitchesWithoutModel)
{
    make();
    notifications.post("EngineChanged", {{"engineType", "whisper"}, {"modelId", 42}});
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made[made.size() - 2].type, EngineType::whisper);
    EXPECT_EQ(made[made.size() - 2].modelId, std::nullopt);
    EXPECT_EQ(settings->string("selectedModelId", "unset"), "");
    EXPECT_TRUE(printed("📨 SpeechManager: Received EngineChanged notification (Whisper, modelId: none)"));
    // The legacy type is accepted here.
    notifications.post("EngineChanged", {{"engineType", "appleSpeech"}});
    EXPECT_EQ(manager->activeEngineType(), EngineType::appleSpeech);
    EXPECT_FALSE(manager->lastError());
}

TEST_F(SpeechManagerTest, LanguageChangeForAnotherEngineIsOnlyStored)
{
    make();
    start();
    notifications.post("LanguageChanged", {{"locale", " fr-FR "}, {"engineType", "whisper"}});
    EXPECT_EQ(settings->string("selectedLanguage.whisper"), "fr-FR");
    EXPECT_EQ(settings->string("selectedLanguage"), "fr-FR");
    EXPECT_TRUE(manager->isTranscribing());
    EXPECT_EQ(engine().log->stops, 0);
    EXPECT_EQ(engine().log->languages.back(), "en-US");
}

TEST_F(SpeechManagerTest, LanguageChangeForTheActiveEngineEndsTheDictationAndAppliesTheLanguage)
{
    make();
    start();
    engine().sendResult("bonjour", false);
    main.runUntilIdle();
    // An unusable engine type means the active engine; a QLocale is taken as well.
    notifications.post("LanguageChanged", {{"locale", QLocale("de_DE")}, {"engineType", 3}});
    EXPECT_FALSE(manager->isTranscribing());
    EXPECT_EQ(engine().log->stops, 1);
    EXPECT_EQ(engine().log->starts, 1) << "not restarted";
    EXPECT_EQ(settings->string("selectedLanguage.appleSpeechAnalyzer"), "de-DE");
    EXPECT_EQ(engine().log->languages.back(), "de-DE");
    EXPECT_EQ(screen.localeIdentifier(), "de-DE");

    engine().sendResult("bonjour", true);
    main.runUntilIdle();
    EXPECT_EQ(finals["A"], Finals{"bonjour"}) << "the stopped dictation's text is delivered";
}

// A Whisper download that finishes during a built-in dictation switches the engine: that
// dictation's text is still the built-in engine's, and a Whisper text names its model.
TEST_F(SpeechManagerTest, AFinalNamesTheEngineAndModelItsDictationRanOn)
{
    downloadedModels.insert("tiny");
    make();
    start("built-in");
    engine().sendResult("hello there", false);
    main.runUntilIdle();
    manager->stopTranscription();
    manager->switchEngine(EngineType::whisper, QString("tiny"));
    main.advanceSeconds(3);
    ASSERT_EQ(finals["built-in"], Finals{"hello there"});
    EXPECT_EQ(told["built-in"][0].engine, EngineType::appleSpeechAnalyzer);
    EXPECT_EQ(told["built-in"][0].model, std::nullopt);

    settings->setString(QStringLiteral("selectedModelId"), QStringLiteral(" tiny \n"));
    start("whisper");
    manager->stopTranscription();
    engine().sendResult("bonjour", true);
    main.runUntilIdle();
    ASSERT_EQ(finals["whisper"], Finals{"bonjour"});
    EXPECT_EQ(told["whisper"][0].engine, EngineType::whisper);
    EXPECT_EQ(told["whisper"][0].model, QStringLiteral("tiny"));
}

TEST_F(SpeechManagerTest, EachEngineGetsItsOwnLanguageOnEverySwitch)
{
    settings = SettingsStore::inMemory({{"selectedLanguage.whisper", "de"}, {"selectedLanguage", "fr-FR"}});
    downloadedModels.insert("tiny");
    make();
    EXPECT_EQ(engine().log->languages, std::vector<QString>{"fr-FR"}) << "general key as fallback";
    manager->switchEngine(EngineType::whisper, QString("tiny"));
    EXPECT_EQ(engine().log->languages.back(), "de");
    EXPECT_EQ(screen.localeIdentifier(), "de");
}

// --- Screen context ---

TEST_F(SpeechManagerTest, ScreenContextRunsOnlyDuringADictationWithAnEngineThatTakesHints)
{
    settings = SettingsStore::inMemory({{"enableVisualContext", true}});
    screen.permission = PermissionState::granted;
    screen.words = {"Murmo", "libsoxr"};
    downloadedModels.insert("tiny");
    make();
    EXPECT_FALSE(screen.running);
    EXPECT_GE(screen.stops, 1) << "the permission stream's first value refreshes";

    start();
    EXPECT_FALSE(screen.running) << "the built-in engine takes no hints";
    EXPECT_TRUE(engine().log->contextualStrings.back().isEmpty());
    manager->stopTranscription();

    manager->switchEngine(EngineType::whisper, QString("tiny"));
    start();
    EXPECT_TRUE(screen.running);
    EXPECT_EQ(engine().log->contextualStrings.back(), (QStringList{"Murmo", "libsoxr"}));
    screen.setWords({"Qt"});
    main.runUntilIdle();
    EXPECT_EQ(engine().log->contextualStrings.back(), QStringList{"Qt"});

    screen.setPermission(PermissionState::denied);
    main.runUntilIdle();
    EXPECT_FALSE(screen.running);
    screen.setPermission(PermissionState::granted);
    main.runUntilIdle();
    EXPECT_TRUE(screen.running);

    settings->setBool("enableVisualContext", false);
    EXPECT_FALSE(screen.running);
    settings->setBool("enableVisualContext", true);
    EXPECT_TRUE(screen.running);

    manager->stopTranscription();
    EXPECT_FALSE(screen.running);
    EXPECT_TRUE(engine().log->contextualStrings.back().isEmpty());
}

}  // namespace

namespace {

TEST_F(SpeechManagerTest, ADestroyedManagerHandlesNothingMore)
{
    settings = SettingsStore::inMemory({{"selectedEngine", "whisper"}});  // legacy stands in
    make();
    start();
    auto* fake = &engine();
    fake->sendResult("pending", false);
    main.runUntilIdle();
    manager->stopTranscription();
    fake->sendResult("queued", true);  // queued on the main scheduler, not yet handled
    manager.reset();
    main.advanceSeconds(5);
    EXPECT_TRUE(finals["A"].empty());
    notifications.post("EngineChanged", {{"engineType", "whisper"}});  // no observer left
}

}  // namespace
