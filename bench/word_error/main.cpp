// murmo-word-error-bench: how many words the built-in recognizer gets wrong, how soon its final
// text comes, and whether a busy machine changes either. Sentences are spoken by espeak-ng in
// several voices (made when the benchmark runs, in a temporary folder) and transcribed through the
// speech manager with the legacy engine and with the analyzer engine, fed as a dictation is
// (capture-sized buffers, as fast as they come unless --realtime), one dictation after another as
// a user makes them. Each engine works on a built-in recognizer of its own, and each pass starts
// with fresh ones: a dictation starts from what the last one learnt of the voice (its cepstral
// mean), so the engines must not learn from each other nor a pass from the one before.
//
// Beside them, pocketsphinx given each whole recording directly, always starting from the model's
// prior, three ways: streamed in one call as the engines stream (direct), the whole utterance
// normalised by its own mean (whole), and streamed then decoded once more (two_pass), so the gap
// between what the engines give and what a decoder that waits for the end could give stays in
// view. Then the release-to-final time: a 5 s sentence fed at real time to each engine, from the
// end of its audio to its final text, with the partial results that came while it was spoken.
// Then the first dictation after a start: per voice, the sentences dictated on engines whose
// recognizers keep what they learn in a folder, as the application's do, then new engines on that
// folder (a restart) given the voice's first sentence again. Then the same again while busy
// threads keep every core loaded.
//
//   murmo-word-error-bench [--voices en-us,en-us+f3,...] [--busy-threads N] [--realtime] [--verbose]
//                          [--idle-only]
//
// --verbose also prints every transcript the load changed, idle beside busy; --idle-only stops
// before the busy pass.
//
// Prints wer_legacy, wer_analyzer, wer_direct, wer_whole and wer_two_pass, release_to_final_ms_legacy
// and _analyzer (the slowest of three runs) with partials_legacy and _analyzer (the fewest), the
// same with _busy, and each wer_*_busy_difference (busy minus idle: 0 when the machine's load does
// not reach the text). The first dictations: wer_first_fresh_legacy and _analyzer (nothing learnt
// yet), wer_later_legacy and _analyzer (the sentences after the first), and
// wer_first_after_restart_legacy and _analyzer.

#include "bench/transcribe_file/FileTranscription.h"
#include "bench/transcribe_file/SpeechManagerTarget.h"
#include "bench/word_error/WordErrorRate.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "platform/speech/Pcm16kConverter.h"
#include "platform/speech/PocketsphinxDecoder.h"
#include "platform/speech/PocketsphinxModel.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/EngineFactory.h"
#include "speech/SpeechManager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <future>
#include <thread>

using namespace murmo;

namespace {

// Everyday sentences in words the built-in model's dictionary holds.
const char* const kSentences[] = {
    "please send the report to our group today",
    "we will meet at the station tomorrow morning",
    "the weather was cold and windy all week",
    "she bought three apples and a loaf of bread",
    "our team finished the project before the deadline",
    "the train leaves at seven in the evening",
    "can you call me back after the meeting",
    "i would like a cup of coffee with milk",
};

struct Recording {
    QString voice;
    QString text;
    bench::FileAudio audio;
};

void print(const char* name, double value)
{
    std::printf("%s: %.3f\n", name, value);
    std::fflush(stdout);
}

std::optional<bench::FileAudio> speak(const QTemporaryDir& dir, const QString& voice, int index, const QString& text)
{
    const QString path = dir.filePath(QStringLiteral("%1-%2.wav").arg(voice).arg(index));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), path, text});
    if (!espeak.waitForFinished(60000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0)
        return std::nullopt;
    QString error;
    return bench::readAudioFile(path, &error);
}

// Keeps every core busy until it goes: the load of a parallel build, made on purpose.
class BusyThreads {
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                volatile double x = 1.0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x * 1.0000001 + 1e-9;
            });
    }
    ~BusyThreads()
    {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The built-in recognizer's model is loaded before the first recording, as the application
// loads it when the engine is made.
bool waitForModel(speechplatform::SpeechPlatform& platform)
{
    auto answer = std::make_shared<std::promise<bool>>();
    auto ready = answer->get_future();
    platform.prepareAnalyzer(QStringLiteral("en-US"), [answer](bool loaded) { answer->set_value(loaded); });
    return ready.get();
}

// Both built-in engines behind speech managers, each on a fresh built-in recognizer of its own.
class BuiltInEngines {
public:
    struct Shared {
        SettingsStore& settings;
        NotificationCenter& notifications;
        ScreenTextContextProvider& screen;
        SerialQueue& converter;
    };

    // With a `learningFolder` each engine's recognizer keeps what it learnt in a folder of its
    // own there, and engines made later on the same folder start from it, as after a restart.
    explicit BuiltInEngines(const Shared& shared, const QString& learningFolder = {})
        : legacyFactory_(environment(shared, speechplatform::load(subfolder(learningFolder, "legacy")))),
          analyzerFactory_(environment(shared, speechplatform::load(subfolder(learningFolder, "analyzer")))),
          legacy_(makeManager(shared, legacyFactory_, EngineType::appleSpeech)),
          analyzer_(makeManager(shared, analyzerFactory_, EngineType::appleSpeechAnalyzer)),
          legacyTarget_(*legacy_),
          analyzerTarget_(*analyzer_)
    {
    }

    bool ready() const
    {
        return legacy_->activeEngineType() == EngineType::appleSpeech &&
               analyzer_->activeEngineType() == EngineType::appleSpeechAnalyzer &&
               waitForModel(*legacyFactory_.environment().platform) &&
               waitForModel(*analyzerFactory_.environment().platform);
    }
    bench::TranscriptionTarget& legacy() { return legacyTarget_; }
    bench::TranscriptionTarget& analyzer() { return analyzerTarget_; }

private:
    static QString subfolder(const QString& folder, const char* name)
    {
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(name);
    }
    EngineEnvironment environment(const Shared& shared, std::shared_ptr<speechplatform::SpeechPlatform> platform)
    {
        return {&MainThreadScheduler::instance(), queues_.schedulers(), &shared.settings, std::move(platform),
                nullptr, {}, {}};
    }
    static std::unique_ptr<SpeechManager> makeManager(const Shared& shared, const EngineFactory& factory,
                                                      EngineType type)
    {
        auto manager = std::make_unique<SpeechManager>(SpeechManager::Dependencies{
            MainThreadScheduler::instance(), shared.settings, shared.notifications, shared.screen, factory.maker(),
            shared.converter});
        manager->switchEngine(type, std::nullopt);
        return manager;
    }

    EngineQueues queues_;  // outlives the engines
    EngineFactory legacyFactory_;
    EngineFactory analyzerFactory_;
    std::unique_ptr<SpeechManager> legacy_;
    std::unique_ptr<SpeechManager> analyzer_;
    bench::SpeechManagerTarget legacyTarget_;
    bench::SpeechManagerTarget analyzerTarget_;
};

std::vector<std::int16_t> samples16k(const bench::FileAudio& audio)
{
    speechplatform::Pcm16kConverter converter;
    std::vector<std::int16_t> samples;
    converter.convert(AudioBuffer::fromFloat(audio.format, audio.samples), samples);
    converter.flush(samples);
    return samples;
}

QString wordsOf(const speechplatform::PocketsphinxDecoder& decoder)
{
    QStringList words;
    for (const auto& word : decoder.words())
        words << word.text;
    return words.join(QLatin1Char(' '));
}

// pocketsphinx given the whole recording as one utterance: no buffers, no threads, no pauses.
struct DirectTexts {
    QString direct;   // streamed in one call, from the model's prior mean
    QString whole;    // normalised by the utterance's own mean
    QString twoPass;  // streamed in 100 ms steps, then decoded again from the mean the first pass left
};

DirectTexts decodeDirectly(speechplatform::PocketsphinxDecoder& decoder, const bench::FileAudio& audio)
{
    const std::vector<std::int16_t> samples = samples16k(audio);
    DirectTexts texts;
    decoder.beginStream();
    decoder.startUtterance();
    decoder.process(samples);
    decoder.endUtterance();
    texts.direct = wordsOf(decoder);

    decoder.beginStream();
    decoder.startUtterance();
    decoder.processWhole(samples);
    decoder.endUtterance();
    texts.whole = wordsOf(decoder);

    decoder.beginStream();
    decoder.startUtterance();
    constexpr std::size_t step = speechplatform::PocketsphinxDecoder::sampleRate / 10;
    for (std::size_t at = 0; at < samples.size(); at += step)
        decoder.process(std::span<const std::int16_t>(samples).subspan(at, std::min(step, samples.size() - at)));
    decoder.endUtterance();
    decoder.startUtterance();
    decoder.process(samples);
    decoder.endUtterance();
    texts.twoPass = wordsOf(decoder);
    return texts;
}

struct Rates {
    double legacy = 0.0;
    double analyzer = 0.0;
    double direct = 0.0;
    double whole = 0.0;
    double twoPass = 0.0;
    std::vector<QString> texts;  // every transcript of the pass, in order
};

constexpr const char* kPaths[] = {"legacy", "analyzer", "direct", "whole", "two_pass"};

// The slowest final and the fewest partials of a few dictations of the sentence at real time.
struct Latency {
    double releaseToFinalMs = 0.0;
    int partials = 0;
};

Latency releaseToFinal(bench::TranscriptionTarget& target, const bench::FileAudio& sentence)
{
    constexpr int runs = 3;
    bench::RunOptions options = bench::RunOptions::waitingUpTo(60);
    options.realtime = true;
    Latency latency;
    latency.partials = std::numeric_limits<int>::max();
    for (int run = 0; run < runs; ++run) {
        const bench::RunReport report = bench::transcribe(target, sentence, options);
        latency.releaseToFinalMs = std::max(latency.releaseToFinalMs, report.finalAfterStopMs.value_or(1e9));
        const auto partials = std::count_if(report.events.begin(), report.events.end(), [](const bench::RunEvent& e) {
            return e.kind == bench::RunEvent::Kind::partial;
        });
        latency.partials = std::min(latency.partials, static_cast<int>(partials));
    }
    return latency;
}

// The first dictation of a session, as a user meets it after each start: per voice, its
// sentences dictated one after another on fresh engines whose recognizers keep what they learn
// in a folder (the first of them heard from the model's prior, as at the very first start), then
// new engines on that folder (a restart) given the voice's first sentence again.
struct FirstDictation {
    bench::WordErrorTally freshLegacy, freshAnalyzer;      // the first sentence, nothing learnt yet
    bench::WordErrorTally laterLegacy, laterAnalyzer;      // the sentences after it
    bench::WordErrorTally restartLegacy, restartAnalyzer;  // the first sentence after a restart
};

bool measureFirstDictations(const BuiltInEngines::Shared& shared, const std::vector<Recording>& recordings,
                            const bench::RunOptions& options, FirstDictation& tally)
{
    std::vector<QString> voices;
    for (const Recording& recording : recordings)
        if (std::find(voices.begin(), voices.end(), recording.voice) == voices.end())
            voices.push_back(recording.voice);
    for (const QString& voice : voices) {
        QTemporaryDir learning;
        const Recording* first = nullptr;
        {
            BuiltInEngines engines(shared, learning.path());
            if (!engines.ready())
                return false;
            for (const Recording& recording : recordings) {
                if (recording.voice != voice)
                    continue;
                const QString legacy = bench::transcribe(engines.legacy(), recording.audio, options).finalText;
                const QString analyzer = bench::transcribe(engines.analyzer(), recording.audio, options).finalText;
                (first ? tally.laterLegacy : tally.freshLegacy).add(recording.text, legacy);
                (first ? tally.laterAnalyzer : tally.freshAnalyzer).add(recording.text, analyzer);
                if (!first)
                    first = &recording;
            }
        }
        BuiltInEngines restarted(shared, learning.path());
        if (!first || !restarted.ready())
            return false;
        tally.restartLegacy.add(first->text, bench::transcribe(restarted.legacy(), first->audio, options).finalText);
        tally.restartAnalyzer.add(first->text, bench::transcribe(restarted.analyzer(), first->audio, options).finalText);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Word error rate of the built-in recognizer, idle and on a busy machine."));
    parser.addHelpOption();
    QCommandLineOption voicesOption(QStringLiteral("voices"), QStringLiteral("espeak-ng voices, comma-separated."),
                                    QStringLiteral("list"), QStringLiteral("en-us,en-us+f3,en-gb,en-gb-x-rp"));
    QCommandLineOption busyOption(QStringLiteral("busy-threads"),
                                  QStringLiteral("Busy threads in the second pass (twice the cores by default)."),
                                  QStringLiteral("n"));
    QCommandLineOption realtimeOption(QStringLiteral("realtime"), QStringLiteral("Feed the audio at real time."));
    QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                     QStringLiteral("Print the transcripts the load changed."));
    QCommandLineOption idleOnlyOption(QStringLiteral("idle-only"), QStringLiteral("Skip the busy pass."));
    parser.addOptions({voicesOption, busyOption, realtimeOption, verboseOption, idleOnlyOption});
    parser.process(app);
    const bool verbose = parser.isSet(verboseOption);
    const int busyThreads = parser.isSet(busyOption) ? parser.value(busyOption).toInt()
                                                     : 2 * static_cast<int>(std::thread::hardware_concurrency());

    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()) {
        std::fputs("espeak-ng is not installed\n", stderr);
        return 2;
    }
    const auto models = speechplatform::discoverModels(speechplatform::defaultModelRoots());
    if (models.empty()) {
        std::fputs("no pocketsphinx model is installed (pocketsphinx-en-us)\n", stderr);
        return 2;
    }
    QTemporaryDir dir;
    std::vector<Recording> recordings;
    for (const QString& voice : parser.value(voicesOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int index = 0;
        for (const char* sentence : kSentences) {
            const QString text = QString::fromLatin1(sentence);
            auto audio = speak(dir, voice, index++, text);
            if (!audio) {
                std::fprintf(stderr, "espeak-ng could not speak with the voice %s\n", qPrintable(voice));
                return 2;
            }
            recordings.push_back({voice, text, std::move(*audio)});
        }
    }

    const auto longSentence = speak(dir, QStringLiteral("en-us"), 100,
                                    QStringLiteral("please send the report to our group today, and we will meet at "
                                                   "the station tomorrow morning"));
    if (!longSentence) {
        std::fputs("espeak-ng could not speak the long sentence\n", stderr);
        return 2;
    }

    diag::setOutputSink([](const std::string&) {});
    auto settings = SettingsStore::inMemory();
    NotificationCenter notifications;
    bench::NoScreenText screen;
    SerialQueue converter("com.murmo.audioconverter");
    const BuiltInEngines::Shared shared{*settings, notifications, screen, converter};
    QString loadError;
    const auto direct = speechplatform::PocketsphinxDecoder::load(models.front(), &loadError);
    if (!direct) {
        std::fprintf(stderr, "%s\n", qPrintable(loadError));
        return 3;
    }
    bench::RunOptions options = bench::RunOptions::waitingUpTo(120);
    options.realtime = parser.isSet(realtimeOption);

    auto pass = [&](BuiltInEngines& engines, const char* name) {
        bench::WordErrorTally legacyErrors, analyzerErrors, directErrors, wholeErrors, twoPassErrors;
        Rates rates;
        std::size_t done = 0;
        for (const Recording& recording : recordings) {
            // A busy pass takes many minutes: its progress goes to standard error, apart from the figures.
            std::fprintf(stderr, "%s pass: recording %zu of %zu\n", name, ++done, recordings.size());
            const QString viaLegacy = bench::transcribe(engines.legacy(), recording.audio, options).finalText;
            const QString viaAnalyzer = bench::transcribe(engines.analyzer(), recording.audio, options).finalText;
            const DirectTexts viaDirect = decodeDirectly(*direct, recording.audio);
            legacyErrors.add(recording.text, viaLegacy);
            analyzerErrors.add(recording.text, viaAnalyzer);
            directErrors.add(recording.text, viaDirect.direct);
            wholeErrors.add(recording.text, viaDirect.whole);
            twoPassErrors.add(recording.text, viaDirect.twoPass);
            rates.texts.insert(rates.texts.end(), {viaLegacy, viaAnalyzer, viaDirect.direct, viaDirect.whole,
                                                   viaDirect.twoPass});
        }
        rates.legacy = legacyErrors.rate();
        rates.analyzer = analyzerErrors.rate();
        rates.direct = directErrors.rate();
        rates.whole = wholeErrors.rate();
        rates.twoPass = twoPassErrors.rate();
        return rates;
    };
    // One pass on fresh engines: the word error rates, then the release-to-final times.
    auto measure = [&](const char* suffix, Rates& rates) {
        BuiltInEngines engines(shared);
        if (!engines.ready()) {
            std::fputs("the built-in recognizer is not available\n", stderr);
            return false;
        }
        rates = pass(engines, *suffix ? "busy" : "idle");
        const std::string s = suffix;
        print(("wer_legacy" + s).c_str(), rates.legacy);
        print(("wer_analyzer" + s).c_str(), rates.analyzer);
        print(("wer_direct" + s).c_str(), rates.direct);
        print(("wer_whole" + s).c_str(), rates.whole);
        print(("wer_two_pass" + s).c_str(), rates.twoPass);
        const Latency legacy = releaseToFinal(engines.legacy(), *longSentence);
        const Latency analyzer = releaseToFinal(engines.analyzer(), *longSentence);
        std::printf("sentence_seconds: %.3f\n", longSentence->durationSeconds());
        print(("release_to_final_ms_legacy" + s).c_str(), legacy.releaseToFinalMs);
        print(("release_to_final_ms_analyzer" + s).c_str(), analyzer.releaseToFinalMs);
        std::printf("partials_legacy%s: %d\npartials_analyzer%s: %d\n", suffix, legacy.partials, suffix,
                    analyzer.partials);
        std::fflush(stdout);
        return true;
    };

    std::printf("recordings: %zu\n", recordings.size());
    Rates idle;
    if (!measure("", idle))
        return 3;

    FirstDictation first;
    if (!measureFirstDictations(shared, recordings, options, first)) {
        std::fputs("the built-in recognizer is not available\n", stderr);
        return 3;
    }
    print("wer_first_fresh_legacy", first.freshLegacy.rate());
    print("wer_first_fresh_analyzer", first.freshAnalyzer.rate());
    print("wer_later_legacy", first.laterLegacy.rate());
    print("wer_later_analyzer", first.laterAnalyzer.rate());
    print("wer_first_after_restart_legacy", first.restartLegacy.rate());
    print("wer_first_after_restart_analyzer", first.restartAnalyzer.rate());
    if (parser.isSet(idleOnlyOption)) {
        diag::setOutputSink(nullptr);
        return 0;
    }

    std::printf("busy_threads: %d\n", busyThreads);
    Rates busy;
    {
        BusyThreads load(busyThreads);
        if (!measure("_busy", busy))
            return 3;
    }
    print("wer_legacy_busy_difference", busy.legacy - idle.legacy);
    print("wer_analyzer_busy_difference", busy.analyzer - idle.analyzer);
    print("wer_direct_busy_difference", busy.direct - idle.direct);
    print("wer_whole_busy_difference", busy.whole - idle.whole);
    print("wer_two_pass_busy_difference", busy.twoPass - idle.twoPass);
    int changed = 0;
    constexpr std::size_t paths = std::size(kPaths);
    for (std::size_t i = 0; i < idle.texts.size(); ++i) {
        if (idle.texts[i] == busy.texts[i])
            continue;
        ++changed;
        if (verbose)
            std::printf("changed by load (%s, %s \"%s\"):\n  idle: %s\n  busy: %s\n", kPaths[i % paths],
                        qPrintable(recordings[i / paths].voice), qPrintable(recordings[i / paths].text),
                        qPrintable(idle.texts[i]), qPrintable(busy.texts[i]));
    }
    std::printf("transcripts_changed_by_load: %d\n", changed);
    diag::setOutputSink(nullptr);
    return 0;
}
