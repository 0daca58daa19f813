// murmo-word-error-bench: how many words the built-in recognizer gets wrong, and whether a busy
// machine changes them. Sentences are spoken by espeak-ng in several voices (made when the
// benchmark runs, in a temporary folder) and transcribed three ways: through the speech manager
// with the legacy engine and with the analyzer engine, fed as a dictation is (capture-sized
// buffers, as fast as they come unless --realtime), and by pocketsphinx given each whole
// recording directly. Then the same set again while busy threads keep every core loaded.
//
//   murmo-word-error-bench [--voices en-us,en-us+f3,...] [--busy-threads N] [--realtime] [--verbose]
//
// --verbose also prints every transcript the load changed, idle beside busy.
//
// Prints wer_legacy, wer_analyzer and wer_direct, the same with _busy, and each _busy_difference
// (busy minus idle: 0 when the machine's load does not reach the text).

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

#include <atomic>
#include <cstdio>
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

// The whole recording as one utterance, straight into pocketsphinx: no buffers, no threads.
QString decodeDirectly(speechplatform::PocketsphinxDecoder& decoder, const bench::FileAudio& audio)
{
    speechplatform::Pcm16kConverter converter;
    std::vector<std::int16_t> samples;
    converter.convert(AudioBuffer::fromFloat(audio.format, audio.samples), samples);
    converter.flush(samples);
    decoder.beginStream();
    decoder.startUtterance();
    decoder.process(samples);
    decoder.endUtterance();
    QStringList words;
    for (const auto& word : decoder.words())
        words << word.text;
    return words.join(QLatin1Char(' '));
}

struct Rates {
    double legacy = 0.0;
    double analyzer = 0.0;
    double direct = 0.0;
    std::vector<QString> texts;  // every transcript of the pass, in order
};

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
    parser.addOptions({voicesOption, busyOption, realtimeOption, verboseOption});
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

    diag::setOutputSink([](const std::string&) {});
    auto settings = SettingsStore::inMemory();
    const auto platform = speechplatform::load();
    EngineQueues queues;
    EngineFactory factory(
        {&MainThreadScheduler::instance(), queues.schedulers(), settings.get(), platform, nullptr, {}, {}});
    NotificationCenter notifications;
    bench::NoScreenText screen;
    SerialQueue converter("com.murmo.audioconverter");
    auto makeManager = [&](EngineType type) {
        auto manager = std::make_unique<SpeechManager>(SpeechManager::Dependencies{
            MainThreadScheduler::instance(), *settings, notifications, screen, factory.maker(), converter});
        manager->switchEngine(type, std::nullopt);
        return manager;
    };
    const auto legacy = makeManager(EngineType::appleSpeech);
    const auto analyzer = makeManager(EngineType::appleSpeechAnalyzer);
    if (legacy->activeEngineType() != EngineType::appleSpeech ||
        analyzer->activeEngineType() != EngineType::appleSpeechAnalyzer || !waitForModel(*platform)) {
        std::fputs("the built-in recognizer is not available\n", stderr);
        return 3;
    }
    QString loadError;
    const auto direct = speechplatform::PocketsphinxDecoder::load(models.front(), &loadError);
    if (!direct) {
        std::fprintf(stderr, "%s\n", qPrintable(loadError));
        return 3;
    }
    bench::SpeechManagerTarget legacyTarget(*legacy);
    bench::SpeechManagerTarget analyzerTarget(*analyzer);
    bench::RunOptions options = bench::RunOptions::waitingUpTo(120);
    options.realtime = parser.isSet(realtimeOption);

    auto pass = [&] {
        bench::WordErrorTally legacyErrors, analyzerErrors, directErrors;
        Rates rates;
        for (const Recording& recording : recordings) {
            const QString viaLegacy = bench::transcribe(legacyTarget, recording.audio, options).finalText;
            const QString viaAnalyzer = bench::transcribe(analyzerTarget, recording.audio, options).finalText;
            const QString viaDirect = decodeDirectly(*direct, recording.audio);
            legacyErrors.add(recording.text, viaLegacy);
            analyzerErrors.add(recording.text, viaAnalyzer);
            directErrors.add(recording.text, viaDirect);
            rates.texts.insert(rates.texts.end(), {viaLegacy, viaAnalyzer, viaDirect});
        }
        rates.legacy = legacyErrors.rate();
        rates.analyzer = analyzerErrors.rate();
        rates.direct = directErrors.rate();
        return rates;
    };

    std::printf("recordings: %zu\n", recordings.size());
    const Rates idle = pass();
    print("wer_legacy", idle.legacy);
    print("wer_analyzer", idle.analyzer);
    print("wer_direct", idle.direct);

    std::printf("busy_threads: %d\n", busyThreads);
    Rates busy;
    {
        BusyThreads load(busyThreads);
        busy = pass();
    }
    print("wer_legacy_busy", busy.legacy);
    print("wer_analyzer_busy", busy.analyzer);
    print("wer_direct_busy", busy.direct);
    print("wer_legacy_busy_difference", busy.legacy - idle.legacy);
    print("wer_analyzer_busy_difference", busy.analyzer - idle.analyzer);
    print("wer_direct_busy_difference", busy.direct - idle.direct);
    int changed = 0;
    static const char* const kPaths[] = {"legacy", "analyzer", "direct"};
    for (std::size_t i = 0; i < idle.texts.size(); ++i) {
        if (idle.texts[i] == busy.texts[i])
            continue;
        ++changed;
        if (verbose)
            std::printf("changed by load (%s, %s \"%s\"):\n  idle: %s\n  busy: %s\n", kPaths[i % 3],
                        qPrintable(recordings[i / 3].voice), qPrintable(recordings[i / 3].text),
                        qPrintable(idle.texts[i]), qPrintable(busy.texts[i]));
    }
    std::printf("transcripts_changed_by_load: %d\n", changed);
    diag::setOutputSink(nullptr);
    return 0;
}
