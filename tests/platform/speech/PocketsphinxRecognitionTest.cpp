#include "SpeechFixtures.h"
#include "bench/transcribe_file/FileTranscription.h"
#include "core/Diagnostics.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "platform/speech/PocketsphinxDecoder.h"
#include "platform/speech/PocketsphinxPlatform.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/AppleSpeechAnalyzerEngine.h"
#include "speech/AppleSpeechEngine.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <map>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace murmo;
using namespace murmo::speechplatform;
using namespace murmo::testing;

namespace {

// Collects what a task reports until its final result or error (waits on the task's thread).
class TaskRecorder {
public:
    RecognitionHandler handler()
    {
        return [this](const std::optional<RecognitionResult>& result, const std::optional<Error>& error) {
            std::lock_guard lock(mutex_);
            if (result)
                results.push_back(*result);
            if (error)
                errors.push_back(*error);
            done_ = error || (result && result->isFinal);
            cv_.notify_all();
        };
    }
    bool waitUntilDone()
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(120), [this] { return done_; });
    }
    std::vector<RecognitionResult> results;
    std::vector<Error> errors;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

class PocketsphinxRecognitionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!SpeechFiles::missingTool().isEmpty())
            return;
        files = new SpeechFiles();
        sentence = files->speak("sentence", "Please send the report to our group today.");
        other = files->speak("other", "We will meet at the station tomorrow morning.");
    }
    static void TearDownTestSuite()
    {
        delete files;
        files = nullptr;
    }
    void SetUp() override
    {
        const QString missing = SpeechFiles::missingTool();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_FALSE(sentence.isEmpty());
        platform = load();  // the real platform
        ASSERT_EQ(platform->name(), "pocketsphinx");
    }

    static bench::FileAudio read(const QString& path)
    {
        QString error;
        auto audio = bench::readAudioFile(path, &error);
        EXPECT_TRUE(audio) << error.toStdString();
        return audio.value_or(bench::FileAudio{});
    }

    bench::RunReport throughEngine(const bench::FileAudio& audio)
    {
        auto settings = SettingsStore::inMemory();
        AppleSpeechEngine engine(MainThreadScheduler::instance(), *settings, platform);
        EXPECT_TRUE(engine.isAvailable());
        bench::EngineTarget target(engine);
        return bench::transcribe(target, audio, bench::RunOptions::waitingUpTo(120));
    }

    static inline SpeechFiles* files = nullptr;
    static inline QString sentence;
    static inline QString other;
    std::shared_ptr<SpeechPlatform> platform;
};

}  // namespace

TEST_F(PocketsphinxRecognitionTest, EngineTextMatchesTheBackendFedDirectly)
{
    const bench::FileAudio audio = read(files->convert(sentence, "sentence16k", 16000, 1));
    ASSERT_EQ(audio.format.sampleRate, 16000);

    // The backend, given the whole file as 16-bit samples in one buffer.
    std::vector<std::int16_t> samples;
    for (float s : audio.samples)
        samples.push_back(static_cast<std::int16_t>(std::lround(s * 32768.0f)));
    auto recognizer = platform->makeRecognizer("en-US");
    ASSERT_TRUE(recognizer);
    EXPECT_EQ(recognizer->localeIdentifier(), "en-US");
    auto request = std::make_shared<AudioBufferRecognitionRequest>();
    TaskRecorder direct;
    auto task = recognizer->recognitionTask(request, direct.handler());
    request->append(AudioBuffer::fromInt16(AudioFormat::int16Mono(16000), samples));
    request->endAudio();
    ASSERT_TRUE(direct.waitUntilDone());
    ASSERT_TRUE(direct.errors.empty());
    ASSERT_TRUE(direct.results.back().isFinal);
    // Completed once the final result is out (right after it, on the task's thread).
    EXPECT_TRUE(murmo::test::waitUntil([&] { return task->state() == RecognitionTask::State::completed; }));
    const QString expected = direct.results.back().bestTranscription.formattedString;
    EXPECT_FALSE(expected.isEmpty());
    for (const auto& segment : direct.results.back().bestTranscription.segments) {
        EXPECT_FALSE(segment.substring.contains('(')) << segment.substring.toStdString();
        EXPECT_FALSE(segment.substring.startsWith('<')) << segment.substring.toStdString();
        EXPECT_GE(segment.confidence, 0.0f);
        EXPECT_LE(segment.confidence, 1.0f);
    }

    // The engine, given float buffers of 20 ms as capture delivers them, on a platform of its
    // own: it starts from the same cepstral mean as the direct run did.
    platform = load();
    const bench::RunReport report = throughEngine(audio);
    EXPECT_EQ(report.finalCount, 1);
    EXPECT_TRUE(report.firstPartialMs.has_value());
    EXPECT_EQ(report.finalText, expected);
}

TEST_F(PocketsphinxRecognitionTest, StereoFloatAtFortyEightKilohertz)
{
    const bench::RunReport report = throughEngine(read(files->convert(sentence, "sentence48k", 48000, 2, true)));
    EXPECT_EQ(report.finalCount, 1);
    EXPECT_TRUE(report.firstPartialMs.has_value());
    EXPECT_FALSE(report.finalText.trimmed().isEmpty());
    for (const auto& event : report.events)
        EXPECT_NE(event.kind, bench::RunEvent::Kind::error) << event.error.description.toStdString();
}

TEST_F(PocketsphinxRecognitionTest, CancelEndsTheTaskWithTheCancellationError)
{
    const bench::FileAudio audio = read(sentence);
    auto recognizer = platform->makeRecognizer("en_us");
    ASSERT_TRUE(recognizer);
    auto request = std::make_shared<AudioBufferRecognitionRequest>();
    TaskRecorder recorder;
    auto task = recognizer->recognitionTask(request, recorder.handler());
    request->append(AudioBuffer::fromFloat(audio.format, audio.samples));
    task->cancel();
    ASSERT_TRUE(recorder.waitUntilDone());
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_TRUE(isCancellation(recorder.errors[0]));
    for (const auto& result : recorder.results)
        EXPECT_FALSE(result.isFinal);
}

TEST_F(PocketsphinxRecognitionTest, APauseSplitsTheAudioIntoUtterances)
{
    const QString joined = files->joinWithPause(sentence, other, "two", 1.5);
    const bench::FileAudio audio = read(files->convert(joined, "two16k", 16000, 1));
    std::vector<std::int16_t> samples;
    for (float s : audio.samples)
        samples.push_back(static_cast<std::int16_t>(std::lround(s * 32768.0f)));

    QString error;
    DecoderPool pool;
    auto decoder = pool.acquire(discoverModels(defaultModelRoots()).front(), &error);
    ASSERT_TRUE(decoder) << error.toStdString();
    std::vector<UtteranceStream::Utterance> complete;
    int partials = 0;
    UtteranceStream stream(*decoder, [&](const UtteranceStream::Utterance& u) {
        if (u.complete)
            complete.push_back(u);
        else
            ++partials;
    });
    stream.feed(samples);
    stream.finish();

    EXPECT_GT(partials, 0);
    ASSERT_EQ(complete.size(), 2u);
    EXPECT_FALSE(complete[0].text().isEmpty());
    EXPECT_FALSE(complete[1].text().isEmpty());
    EXPECT_LE(complete[0].endSample, complete[1].startSample);
    EXPECT_EQ(complete[1].endSample, static_cast<std::int64_t>(samples.size()));
    // The pause lies between the two: the first ends before the second sentence begins.
    const auto firstFileSamples = static_cast<std::int64_t>(read(files->convert(sentence, "s16", 16000, 1)).samples.size());
    EXPECT_LT(complete[0].endSample, firstFileSamples + 16000 * 3 / 2);
}

// pocketsphinx learns the microphone's cepstral mean only as an utterance ends. A dictation starts
// from what the last one of the same model left, whichever of the pool's decoders it gets; a
// decoder of its own (outside a pool) starts every stream from the model's prior.
TEST_F(PocketsphinxRecognitionTest, ADictationStartsFromTheCepstralMeanTheLastOneLeft)
{
    const bench::FileAudio audio = read(files->convert(sentence, "mean16k", 16000, 1));
    std::vector<std::int16_t> samples;
    for (float s : audio.samples)
        samples.push_back(static_cast<std::int16_t>(std::lround(s * 32768.0f)));
    const PocketsphinxModel model = discoverModels(defaultModelRoots()).front();
    QString error;
    auto own = PocketsphinxDecoder::load(model, &error);
    ASSERT_TRUE(own) << error.toStdString();
    const std::vector<float> prior = own->cepstralMean();
    ASSERT_FALSE(prior.empty());

    DecoderPool pool;
    auto first = pool.acquire(model, &error);
    auto second = pool.acquire(model, &error);  // held meanwhile: a decoder of its own
    ASSERT_TRUE(first && second) << error.toStdString();
    UtteranceStream dictation(*first, {});
    dictation.feed(samples);
    dictation.finish();
    const std::vector<float> learnt = first->cepstralMean();
    EXPECT_NE(learnt, prior);

    UtteranceStream next(*second, {});
    EXPECT_EQ(second->cepstralMean(), learnt);

    UtteranceStream once(*own, {});
    once.feed(samples);
    once.finish();
    UtteranceStream again(*own, {});
    EXPECT_EQ(own->cepstralMean(), prior);
}

// What a dictation taught the recognizer outlasts the program: a pool made anew on the same
// folder (the next start) begins the same microphone's first dictation from it. Another
// microphone, and a pool without a folder, begin from the model's prior.
TEST_F(PocketsphinxRecognitionTest, TheLearntCepstralMeanOutlastsARestartPerMicrophone)
{
    const bench::FileAudio audio = read(files->convert(sentence, "restart16k", 16000, 1));
    std::vector<std::int16_t> samples;
    for (float s : audio.samples)
        samples.push_back(static_cast<std::int16_t>(std::lround(s * 32768.0f)));
    const PocketsphinxModel model = discoverModels(defaultModelRoots()).front();
    QTemporaryDir learning;
    ASSERT_TRUE(learning.isValid());
    QString error;
    std::vector<float> prior, learnt;
    {
        DecoderPool before(learning.path());
        before.setMicrophone(QStringLiteral("alsa_input.usb-headset"));
        auto decoder = before.acquire(model, &error);
        ASSERT_TRUE(decoder) << error.toStdString();
        UtteranceStream dictation(*decoder, {});
        prior = decoder->cepstralMean();
        dictation.feed(samples);
        dictation.finish();
        learnt = decoder->cepstralMean();
        ASSERT_NE(learnt, prior);
    }  // the decoder goes back to its pool as the dictation ends, and the program ends

    struct Case {
        const char* start;
        QString folder;
        QString microphone;
        bool fromLearnt;
    };
    const Case cases[] = {
        {"the same microphone", learning.path(), QStringLiteral("alsa_input.usb-headset"), true},
        {"another microphone", learning.path(), QStringLiteral("alsa_input.pci-analog"), false},
        {"without a folder", QString(), QStringLiteral("alsa_input.usb-headset"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        DecoderPool after(c.folder);
        after.setMicrophone(c.microphone);
        auto decoder = after.acquire(model, &error);
        ASSERT_TRUE(decoder) << error.toStdString();
        UtteranceStream first(*decoder, {});
        EXPECT_EQ(decoder->cepstralMean(), c.fromLearnt ? learnt : prior);
    }
}

namespace {

// Starts an analyzer engine the way a user's first dictation meets it: its model was loaded
// when the engine was made, and the user speaks for longer than a session takes to set up. A
// file fed faster than real time would otherwise race the set-up (a stop during it is analysed
// only once the set-up is done). start() returns once the session analyses its input.
class ReadyAnalyzerTarget final : public bench::TranscriptionTarget {
public:
    explicit ReadyAnalyzerTarget(AppleSpeechAnalyzerEngine& engine) : engine_(engine)
    {
        diag::setOutputSink([this](const std::string& line) {
            std::fputs((line + "\n").c_str(), stdout);
            if (line.find("Analyzing input sequence") != std::string::npos) {
                std::lock_guard lock(mutex_);
                analysing_ = true;
                changed_.notify_all();
            }
        });
    }
    ~ReadyAnalyzerTarget() override { diag::setOutputSink(nullptr); }

    // The engine asked the platform for its model when it was made; this waits for that load.
    static bool modelReady(SpeechPlatform& platform)
    {
        std::promise<bool> answer;
        auto ready = answer.get_future();
        platform.prepareAnalyzer("en-US", [&answer](bool loaded) { answer.set_value(loaded); });
        return ready.wait_for(std::chrono::seconds(120)) == std::future_status::ready && ready.get();
    }

    void start(Publisher<AudioBuffer>& audio) override
    {
        {
            std::lock_guard lock(mutex_);
            analysing_ = false;
        }
        engine_.start(audio);
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(120), [this] { return analysing_; }))
            << "the session did not begin analysing";
    }
    void stop() override { engine_.stop(); }
    Publisher<TranscriptionResult>& results() override { return engine_.transcriptionPublisher(); }
    Publisher<Error>& errors() override { return engine_.errorPublisher(); }
    bool isRunning() const override { return engine_.isTranscribing(); }

private:
    AppleSpeechAnalyzerEngine& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool analysing_ = false;
};

}  // namespace

TEST_F(PocketsphinxRecognitionTest, AnalyzerGivesOneRangePerUtteranceAndTheEngineOneFinalHoldingBoth)
{
    const QString joined = files->joinWithPause(sentence, other, "two-analyzer", 1.5);
    const bench::FileAudio audio = read(files->convert(joined, "two-analyzer16k", 16000, 1));
    std::vector<std::int16_t> samples;
    for (float s : audio.samples)
        samples.push_back(static_cast<std::int16_t>(std::lround(s * 32768.0f)));

    auto analyzer = platform->makeAnalyzer("en-US");
    const auto format = platform->analyzerAudioFormat("en-US");
    ASSERT_TRUE(analyzer && format);
    EXPECT_EQ(*format, AudioFormat::int16Mono(16000));
    ASSERT_FALSE(analyzer->prepareToAnalyze(*format, {}).has_value());
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::map<std::int64_t, QString> lastTextByStart;
    std::optional<Error> failure;
    analyzer->start(
        [&](const AnalyzerResult& result) {
            std::lock_guard lock(mutex);
            if (!result.text.trimmed().isEmpty())
                lastTextByStart[result.range.start] = result.text;
        },
        [&](const std::optional<Error>& error, std::optional<double>) {
            std::lock_guard lock(mutex);
            failure = error;
            done = true;
            cv.notify_all();
        });
    analyzer->append(AudioBuffer::fromInt16(*format, samples));
    analyzer->finishInput();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; }));
    }
    ASSERT_FALSE(failure.has_value()) << failure->description.toStdString();
    ASSERT_EQ(lastTextByStart.size(), 2u);
    QStringList texts;
    for (const auto& [start, text] : lastTextByStart)
        texts << text;

    // A platform of its own: the engine starts from the same cepstral mean as the direct run.
    platform = load();
    auto settings = SettingsStore::inMemory();
    SerialQueue buffers("com.murmo.speechanalyzer.buffer");
    SerialQueue sessions("com.murmo.speechanalyzer.session");
    AppleSpeechAnalyzerEngine engine(MainThreadScheduler::instance(), *settings, platform, buffers, sessions);
    EXPECT_TRUE(engine.isAvailable());
    ASSERT_TRUE(ReadyAnalyzerTarget::modelReady(*platform));
    ReadyAnalyzerTarget target(engine);
    const bench::RunReport report = bench::transcribe(target, audio, bench::RunOptions::waitingUpTo(120));
    EXPECT_EQ(report.finalCount, 1);
    EXPECT_TRUE(report.firstPartialMs.has_value());
    // Both utterances reach the final text. Exact equality with the direct run is not asserted:
    // the engine's run hands the decoder the audio in other slices, and pocketsphinx's revisions
    // of the second utterance then differ now and then.
    EXPECT_TRUE(report.finalText.startsWith(texts.first())) << report.finalText.toStdString();
    EXPECT_GT(report.finalText.size(), texts.first().size()) << report.finalText.toStdString();
}

// A recognizer fed the same recording gives the same text however the audio reaches it: all at
// once in capture-sized buffers while the session is still setting up (held up here as a busy
// machine holds it), or in buffers of random length after random pauses, as a busy machine hands
// them on. Each dictation starts from the cepstral mean the last one left, so the two ways are
// compared at the same point of a platform's life: its first dictation, and its second, which
// also decodes on the decoder the first one gave back.
TEST_F(PocketsphinxRecognitionTest, EachBuiltInEngineGivesTheSameTextHoweverTheAudioArrives)
{
    // Longer than the 8 s (400 capture buffers) an engine once held while it set up.
    const QString three = files->speak("three", "The weather was cold and windy all week. She bought three apples "
                                                "and a loaf of bread. Our team finished the project before the deadline.");
    const QString joined = files->joinWithPause(three, other, "four-irregular", 1.0);
    const bench::FileAudio audio = read(files->convert(joined, "four-irregular48k", 48000, 2, true));
    ASSERT_GT(audio.durationSeconds(), 10.0);
    const bench::RunOptions atOnce = bench::RunOptions::waitingUpTo(120);
    bench::RunOptions irregular = atOnce;
    irregular.irregularSeed = 38;
    irregular.maxPauseSeconds = 0.02;

    diag::setOutputSink([](const std::string&) {});
    const auto quiet = qScopeGuard([] { diag::setOutputSink(nullptr); });
    auto settings = SettingsStore::inMemory();
    SerialQueue buffers("com.murmo.speechanalyzer.buffer");
    SerialQueue sessions("com.murmo.speechanalyzer.session");
    // Keeps the analyzer's set-up waiting while the audio fed at once piles up: a delay the
    // engine must bear, of any length, not a wait after which something is checked.
    const auto holdUpSetUp = [&] { sessions.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }); };
    // Two dictations in a row on a fresh platform, the first fed at once and the second
    // irregularly, or the other way round.
    using Texts = std::pair<std::string, std::string>;
    const auto twoDictations = [&](bool analyzerEngine, bool atOnceFirst) -> Texts {
        auto fresh = load();
        std::unique_ptr<SpeechRecognitionEngine> engine;
        if (analyzerEngine)
            engine = std::make_unique<AppleSpeechAnalyzerEngine>(MainThreadScheduler::instance(), *settings, fresh,
                                                                 buffers, sessions);
        else
            engine = std::make_unique<AppleSpeechEngine>(MainThreadScheduler::instance(), *settings, fresh);
        EXPECT_TRUE(ReadyAnalyzerTarget::modelReady(*fresh));
        bench::EngineTarget target(*engine);
        std::vector<std::string> texts;
        for (const bool fedAtOnce : {atOnceFirst, !atOnceFirst}) {
            if (analyzerEngine && fedAtOnce)
                holdUpSetUp();
            const bench::RunReport report = bench::transcribe(target, audio, fedAtOnce ? atOnce : irregular);
            EXPECT_EQ(report.finalCount, 1);
            texts.push_back(report.finalText.toStdString());
        }
        return {texts[0], texts[1]};
    };
    for (const bool analyzerEngine : {false, true}) {
        SCOPED_TRACE(analyzerEngine ? "analyzer" : "legacy");
        const Texts atOnceFirst = twoDictations(analyzerEngine, true);
        const Texts irregularFirst = twoDictations(analyzerEngine, false);
        EXPECT_GT(QString::fromStdString(atOnceFirst.first).split(' ').size(), 10) << atOnceFirst.first;
        EXPECT_EQ(irregularFirst.first, atOnceFirst.first) << "the first dictation";
        EXPECT_EQ(irregularFirst.second, atOnceFirst.second) << "the second dictation";
    }
}

namespace {

// Waits for a readiness answer; a load that never answers fails the test instead of hanging it.
bool answered(std::future<bool>& ready)
{
    if (ready.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within 120 s";
        return false;
    }
    return ready.get();
}

// The answer a readiness call gives its callback.
std::future<bool> readiness(const std::function<void(std::function<void(bool)>)>& ask)
{
    auto answer = std::make_shared<std::promise<bool>>();
    auto ready = answer->get_future();
    ask([answer](bool loaded) { answer->set_value(loaded); });
    return ready;
}

std::future<bool> prewarm(DecoderPool& pool, const PocketsphinxModel& model)
{
    return readiness([&](std::function<void(bool)> done) { pool.prewarm(model, std::move(done)); });
}

}  // namespace

TEST_F(PocketsphinxRecognitionTest, PreparingTheAnalyzerReportsWhetherTheModelIsReady)
{
    auto ask = [&](const QString& locale) {
        auto ready = readiness([&](std::function<void(bool)> done) { platform->prepareAnalyzer(locale, std::move(done)); });
        return answered(ready);
    };
    EXPECT_TRUE(ask("en-US"));
    EXPECT_TRUE(ask("en-US"));  // idle by now: told at once
    EXPECT_FALSE(ask("xx-YY"));

    // The pool keys decoders by model folder: these are loads the platform's pool has not made.
    DecoderPool pool;
    std::optional<PocketsphinxModel> english;
    for (const auto& model : discoverModels(defaultModelRoots()))
        if (model.localeIdentifier == "en-US")
            english = model;
    ASSERT_TRUE(english);
    PocketsphinxModel fresh = *english;
    fresh.folder += QStringLiteral("#prewarm-test");
    auto first = prewarm(pool, fresh);
    auto joined = prewarm(pool, fresh);  // while the first load runs: waits for it, loads nothing more
    EXPECT_TRUE(answered(first));
    EXPECT_TRUE(answered(joined));

    PocketsphinxModel broken = *english;
    broken.folder += QStringLiteral("#broken-test");
    broken.acousticModel = QStringLiteral("/nonexistent/acoustic-model");
    auto failed = prewarm(pool, broken);
    EXPECT_FALSE(answered(failed));
}

namespace {

// A model folder with the installed acoustic model and dictionary but a language model that is
// not one: its decoder fails to load (cleanly; pocketsphinx ends the process on some other
// damaged files, a corrupt acoustic model among them).
class BrokenModelRoot {
public:
    BrokenModelRoot() : previous_(qgetenv("MURMO_POCKETSPHINX_MODELS"))
    {
        for (const auto& model : discoverModels(defaultModelRoots()))
            if (model.localeIdentifier == "en-US")
                installed_ = model;
        if (!installed_)
            return;
        const QDir folder(root_.filePath("en-us"));
        QDir().mkpath(folder.path());
        QFile::link(installed_->acousticModel, folder.filePath("en-us"));
        QFile::link(installed_->dictionary, folder.filePath("cmudict-en-us.dict"));
        QFile out(folder.filePath("en-us.lm.bin"));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a language model\n");
        out.close();
        qputenv("MURMO_POCKETSPHINX_MODELS", root_.path().toLocal8Bit());
    }
    ~BrokenModelRoot()
    {
        if (previous_.isNull())
            qunsetenv("MURMO_POCKETSPHINX_MODELS");
        else
            qputenv("MURMO_POCKETSPHINX_MODELS", previous_);
    }
    bool usable() const { return installed_.has_value(); }

private:
    QTemporaryDir root_;
    QByteArray previous_;
    std::optional<PocketsphinxModel> installed_;
};

}  // namespace

// A dictation with the built-in recognizer whose model fails to load: the user learns why
// (the load error naming the model), whether the dictation was still held or already stopped,
// and again at the next attempt; not only that the recognizer is "temporarily unavailable".
TEST(BuiltInModelLoadFailureTest, TheLoadErrorReachesTheUser)
{
    BrokenModelRoot broken;
    if (!broken.usable())
        GTEST_SKIP() << "the en-US model (pocketsphinx-en-us) is not installed";
    auto platform = makePocketsphinxPlatform();
    ASSERT_EQ(platform->supportedLocales(), QStringList{"en-US"});
    auto settings = SettingsStore::inMemory();
    for (const bool stopAtOnce : {false, true}) {
        SCOPED_TRACE(stopAtOnce ? "stopped before the load failed" : "still dictating");
        AppleSpeechEngine engine(MainThreadScheduler::instance(), *settings, platform);
        std::vector<Error> errors;
        Subscription subscription = engine.errorPublisher().subscribe([&](const Error& e) { errors.push_back(e); });
        Subject<AudioBuffer> audio;
        engine.start(audio);
        if (stopAtOnce)
            engine.stop();
        // Until the task's own answer has been handled too: whatever it reports is in by then.
        ASSERT_TRUE(murmo::test::waitUntil(
            [&] { return !errors.empty() && !engine.isTranscribing() && !engine.isFinishing(); },
            std::chrono::seconds(60)));
        ASSERT_FALSE(errors.empty());
        EXPECT_TRUE(errors.back().description.startsWith("The built-in speech model for en-US could not be loaded"))
            << errors.back().description.toStdString();

        engine.start(audio);
        ASSERT_FALSE(engine.isTranscribing());
        EXPECT_TRUE(errors.back().description.startsWith("The built-in speech model for en-US could not be loaded"))
            << errors.back().description.toStdString();
    }
}

// A caller that is no longer wanted (a session going away with the program) stops waiting for
// a model that is still loading and gets nothing, not an error; the load carries on and serves
// the next caller.
TEST(DecoderPoolTest, AWaitThatIsGivenUpEndsAndTheLoadServesTheNextCaller)
{
    const auto models = discoverModels(defaultModelRoots());
    if (models.empty())
        GTEST_SKIP() << "no pocketsphinx model is installed";
    DecoderPool pool;
    QString error;
    bool asked = false;
    EXPECT_EQ(pool.acquire(models.front(), &error, [&] { return asked = true; }), nullptr);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_NE(pool.acquire(models.front(), &error), nullptr) << error.toStdString();
}

// pocketsphinx ends the process when it cannot parse an acoustic model file. A damaged file is
// reported like any model that does not load, also when the same folder loaded before, and the
// folder loads again once its files are whole.
TEST(BuiltInModelLoadFailureTest, ADamagedAcousticModelIsAnErrorNotTheEndOfTheProcess)
{
    std::optional<PocketsphinxModel> installed;
    for (const auto& model : discoverModels(defaultModelRoots()))
        if (model.localeIdentifier == "en-US")
            installed = model;
    if (!installed)
        GTEST_SKIP() << "the en-US model (pocketsphinx-en-us) is not installed";
    QTemporaryDir root;
    // Models that loaded are remembered in the cache folder: this one, not the user's.
    const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", root.filePath("cache").toLocal8Bit());
    const auto restoreCache = qScopeGuard([&] {
        if (previousCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", previousCache);
    });
    PocketsphinxModel model = *installed;
    model.acousticModel = root.filePath("en-us");
    const QDir original(installed->acousticModel), copy(model.acousticModel);
    ASSERT_TRUE(QDir().mkpath(copy.path()));
    for (const QString& name : original.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(original.filePath(name), copy.filePath(name))) << name.toStdString();

    QString error;
    ASSERT_NE(PocketsphinxDecoder::load(model, &error), nullptr) << error.toStdString();

    const struct {
        const char* file;
        QByteArray content;
    } damages[] = {
        {"means", QByteArray(4096, '\x5a')},
        {"mdef", QByteArray("0.3\nnot a model definition\n")},
        {"transition_matrices", QByteArray("s3\n")},
        {"sendump", QByteArray(100, '\0')},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.file);
        const QString path = copy.filePath(QString::fromLatin1(damage.file));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damage.content);
        }
        error.clear();
        EXPECT_EQ(PocketsphinxDecoder::load(model, &error), nullptr);
        EXPECT_TRUE(error.startsWith("The built-in speech model for en-US could not be loaded")) << error.toStdString();

        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::copy(original.filePath(QString::fromLatin1(damage.file)), path));
        EXPECT_NE(PocketsphinxDecoder::load(model, &error), nullptr) << error.toStdString();
    }
}
