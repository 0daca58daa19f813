// What a dictation costs the Whisper engine, in two modes.
//
//   murmo-whisper-engine-bench --model-folder <dir> [--seconds N] <file.wav>
//
// A long dictation (default 60 s): each partial decode reads at most the last 16 s, so its time
// should not grow with the dictation; only the final pass reads everything. Virtual time drives
// the engine's 2 s timer; decodes run on the real runtime, one after the other.
//
//   murmo-whisper-engine-bench --model-folder <dir> --realtime [--seconds N] [--max-tokens N]
//                              [--repeat N] <file.wav>
//
// A dictation as the user makes it (default 5 s): the audio arrives in 20 ms buffers at the pace
// of speech, partial decodes run on a thread of their own meanwhile, then stop() is called and
// the time until the final transcript is out is measured (`final_after_stop_ms`), split into the
// wait before the final decode started (a partial decode still running), the final decode, the
// time its outcome waited for the end of the stop tail, and the delivery.
// --seconds may have a fraction (4.3: stop soon after the 4 s partial decode started).
// --max-tokens caps the tokens per window (random weights would otherwise decode up to 224), so
// a decode costs what real speech does. With --repeat the dictation is made N times on the
// loaded model and the figures are the median run's. The WAV (16 kHz) is repeated as needed.

#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperTexts.h"
#include "whisper/TextTokenizer.h"
#include "whisper/WavFile.h"
#include "whisper/WhisperTranscriber.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using namespace murmo;

namespace {

// Times every transcription of the pipeline it wraps.
class TimedPipeline final : public whisper::WhisperPipeline {
public:
    TimedPipeline(std::unique_ptr<whisper::WhisperPipeline> inner, std::vector<std::pair<std::size_t, double>>& log)
        : inner_(std::move(inner)), log_(log)
    {
    }
    whisper::TranscribeOutcome transcribe(const std::vector<float>& samples, const whisper::DecodingOptions& options,
                                          const std::atomic<bool>* cancel) override
    {
        const auto begin = std::chrono::steady_clock::now();
        auto outcome = inner_->transcribe(samples, options, cancel);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        log_.emplace_back(samples.size(), ms);
        return outcome;
    }
    std::vector<std::string> supportedLanguageCodes() const override { return inner_->supportedLanguageCodes(); }
    std::vector<int> promptTokens(const std::vector<std::string>& words) const override
    {
        return inner_->promptTokens(words);
    }

private:
    std::unique_ptr<whisper::WhisperPipeline> inner_;
    std::vector<std::pair<std::size_t, double>>& log_;
};

int usage()
{
    std::fprintf(stderr, "usage: murmo-whisper-engine-bench --model-folder <dir> [--seconds N] <file.wav>\n"
                         "       murmo-whisper-engine-bench --model-folder <dir> --realtime [--seconds N] "
                         "[--max-tokens N] [--repeat N] <file.wav>\n");
    return 2;
}

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The runtime's pipeline as the engine gets it, loaded here so the load is measured, with
// every decode's times, its stages and the page faults it took.
class MeasuredPipeline final : public whisper::WhisperPipeline {
public:
    struct Decode {
        std::size_t samples = 0;
        Clock::time_point begin, end;
        whisper::TranscribeStats stats;
        long minorFaults = 0;
    };

    MeasuredPipeline(std::shared_ptr<const whisper::WhisperModel> model, int threads, int maxTokens)
        : transcriber_(std::move(model), threads), tokenizer_(transcriber_.model().vocab), maxTokens_(maxTokens)
    {
    }
    whisper::WhisperTranscriber& transcriber() { return transcriber_; }

    whisper::TranscribeOutcome transcribe(const std::vector<float>& samples, const whisper::DecodingOptions& options,
                                          const std::atomic<bool>* cancel) override
    {
        std::lock_guard lock(mutex_);
        whisper::DecodingOptions capped = options;
        if (maxTokens_ > 0)
            capped.sampleLength = std::min(capped.sampleLength, maxTokens_);
        Decode d;
        d.samples = samples.size();
        const long faults = minorFaults();
        d.begin = Clock::now();
        auto outcome = transcriber_.transcribe(samples.data(), samples.size(), capped, cancel);
        d.end = Clock::now();
        d.minorFaults = minorFaults() - faults;  // the whole process's, other threads idle meanwhile
        d.stats = transcriber_.lastStats();
        {
            std::lock_guard logLock(logMutex_);
            log_.push_back(d);
        }
        return outcome;
    }
    std::vector<std::string> supportedLanguageCodes() const override { return transcriber_.supportedLanguageCodes(); }
    std::vector<int> promptTokens(const std::vector<std::string>& words) const override
    {
        return tokenizer_.encodeWords(words, transcriber_.promptBudget());
    }

    std::vector<Decode> takeLog()
    {
        std::lock_guard logLock(logMutex_);
        return std::exchange(log_, {});
    }

private:
    std::mutex mutex_;
    whisper::WhisperTranscriber transcriber_;
    const whisper::TextTokenizer tokenizer_;
    const int maxTokens_;
    std::mutex logMutex_;
    std::vector<Decode> log_;
};

// Decodes on threads of their own, as the application runs them; joined at the end.
class DecodeThreads {
public:
    ~DecodeThreads()
    {
        for (auto& t : threads_)
            t.join();
    }
    void run(std::function<void()> job)
    {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(job));
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

struct RealtimeRun {
    double finalAfterStopMs = -1.0;
    double tailMs = 0.0;           // stop() until the stop tail closed: no final can come earlier
    double startMs = 0.0;          // stop() until the final decode started
    double finalDecodeMs = 0.0;    // the final decode itself
    double heldMs = 0.0;           // its end until the tail closed, when it ended first
    double deliveryMs = 0.0;       // the later of the two until the final transcript was out
    MeasuredPipeline::Decode final;
    int partials = 0;
};

int runRealtime(const QString& folder, const whisper::WavAudio& wav, double dictationSeconds, int maxTokens, int repeat)
{
    whisper::WhisperError error;
    const std::string file = whisper::findModelFile(folder.toStdString(), error);
    if (file.empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(whisper_texts::runtimeError(error)));
        return 1;
    }
    const auto loadBegin = Clock::now();
    std::shared_ptr<const whisper::WhisperModel> model = whisper::WhisperModel::load(file, error);
    if (!model) {
        std::fprintf(stderr, "%s\n", qPrintable(whisper_texts::runtimeError(error)));
        return 1;
    }
    auto measured = std::make_unique<MeasuredPipeline>(std::move(model), 4, maxTokens);
    const double loadMs = msBetween(loadBegin, Clock::now());
    const double loadPeakRss = peakRssMb();
    const auto prewarmBegin = Clock::now();
    measured->transcriber().prewarm();
    const double prewarmMs = msBetween(prewarmBegin, Clock::now());
    MeasuredPipeline* pipeline = measured.get();

    ManualScheduler main("main");
    ManualScheduler processing("processing");
    auto settings = SettingsStore::inMemory();
    DecodeThreads threads;
    WhisperEngineEnvironment env;
    env.main = &main;
    env.processing = &processing;
    env.settings = settings.get();
    env.runLoad = [](std::function<void()> job) { job(); };
    env.runDecode = [&threads](std::function<void()> job) { threads.run(std::move(job)); };
    env.makePipeline = [&measured](const whisper::PipelineConfiguration&) {
        whisper::PipelineLoad load;
        load.pipeline = std::move(measured);
        return load;
    };
    env.modelFolder = [folder](const QString&) { return folder; };
    env.isModelDownloaded = [](const QString&) { return true; };
    auto engine = std::make_unique<WhisperEngine>(QStringLiteral("bench"), std::move(env));
    main.runUntilIdle();
    if (!engine->isModelLoaded()) {
        std::fprintf(stderr, "the model in %s did not load\n", qPrintable(folder));
        return 1;
    }

    std::vector<RealtimeRun> runs;
    const auto total = static_cast<std::size_t>(dictationSeconds * 16000.0);
    constexpr std::size_t kBuffer = 320;  // 20 ms, as the capture delivers them
    for (int run = 0; run < repeat; ++run) {
        std::atomic<bool> finalOut{false};
        Clock::time_point finalAt;
        Subscription results = engine->transcriptionPublisher().subscribe(main, [&](const TranscriptionResult& r) {
            if (r.isFinal) {
                finalAt = Clock::now();
                finalOut = true;
            }
        });
        Subject<AudioBuffer> audio;
        engine->start(audio);
        processing.runUntilIdle();
        std::size_t fed = 0, at = 0;
        const auto begin = Clock::now();
        const Duration virtualBegin = processing.now();
        Clock::time_point stopAt, giveUpAt;
        bool stopped = false;
        while (!finalOut) {
            const auto now = Clock::now();
            if (stopped && now > giveUpAt)
                break;
            const auto elapsed = now - begin;
            const auto due = static_cast<std::size_t>(std::chrono::duration<double>(elapsed).count() * 16000.0);
            while (!stopped && fed + kBuffer <= std::min(due, total)) {
                std::vector<float> chunk(kBuffer);
                for (float& sample : chunk) {
                    sample = wav.samples[at];
                    at = (at + 1) % wav.samples.size();
                }
                audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), std::move(chunk)));
                fed += kBuffer;
            }
            if (!stopped && fed + kBuffer > total) {
                processing.advance(virtualBegin + std::chrono::duration_cast<Duration>(elapsed) - processing.now());
                stopAt = Clock::now();
                engine->stop();
                stopped = true;
                giveUpAt = stopAt + std::chrono::seconds(60);
            }
            // Virtual time follows the wall clock, so timers and the stop tail fire when they would.
            const Duration target = virtualBegin + std::chrono::duration_cast<Duration>(Clock::now() - begin);
            if (target > processing.now())
                processing.advance(target - processing.now());
            processing.runUntilIdle();
            main.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        results.cancel();
        if (!finalOut) {
            std::fprintf(stderr, "no final transcript within 60 s after stop (the model decoded no text?)\n");
            return 1;
        }
        const auto log = pipeline->takeLog();
        if (log.empty() || log.back().samples < total - kBuffer) {
            std::fprintf(stderr, "the final decode is missing\n");
            return 1;
        }
        RealtimeRun r;
        r.final = log.back();
        r.partials = static_cast<int>(log.size()) - 1;
        r.finalAfterStopMs = msBetween(stopAt, finalAt);
        r.tailMs = WhisperEngine::kStopTailSeconds * 1000.0;
        r.startMs = msBetween(stopAt, r.final.begin);
        r.finalDecodeMs = msBetween(r.final.begin, r.final.end);
        r.heldMs = std::max(0.0, r.tailMs - msBetween(stopAt, r.final.end));
        r.deliveryMs = msBetween(r.final.end, finalAt) - r.heldMs;
        runs.push_back(r);
    }
    std::sort(runs.begin(), runs.end(),
              [](const RealtimeRun& a, const RealtimeRun& b) { return a.finalAfterStopMs < b.finalAfterStopMs; });
    const RealtimeRun& m = runs[runs.size() / 2];
    const int tokens = m.final.stats.decodedTokens;
    std::printf("whisper_engine_dictation_s: %.1f\n", dictationSeconds);
    std::printf("load_ms: %.1f\n", loadMs);
    std::printf("load_peak_rss_mb: %.1f\n", loadPeakRss);
    std::printf("prewarm_ms: %.1f\n", prewarmMs);
    std::printf("runs: %zu\n", runs.size());
    std::printf("partial_decodes: %d\n", m.partials);
    std::printf("final_after_stop_ms: %.1f\n", m.finalAfterStopMs);
    std::printf("final_stop_tail_ms: %.1f\n", m.tailMs);
    std::printf("final_start_after_stop_ms: %.1f\n", m.startMs);
    std::printf("final_decode_ms: %.1f\n", m.finalDecodeMs);
    std::printf("final_mel_ms: %.1f\n", m.final.stats.melMs);
    std::printf("final_encode_ms: %.1f\n", m.final.stats.encodeMs);
    std::printf("final_decoder_ms: %.1f\n", m.final.stats.decodeMs);
    std::printf("final_decoded_tokens: %d\n", tokens);
    std::printf("final_minor_page_faults: %ld\n", m.final.minorFaults);
    std::printf("final_held_for_tail_ms: %.1f\n", m.heldMs);
    std::printf("final_delivery_ms: %.1f\n", m.deliveryMs);
    std::printf("min_final_after_stop_ms: %.1f\n", runs.front().finalAfterStopMs);
    std::printf("max_final_after_stop_ms: %.1f\n", runs.back().finalAfterStopMs);
    std::printf("peak_rss_mb: %.1f\n", peakRssMb());
    engine.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QString folder;
    std::string wavPath;
    double dictationSeconds = 0.0;
    int maxTokens = 0;
    int repeat = 1;
    bool realtime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model-folder" && i + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            dictationSeconds = std::atof(argv[++i]);
        else if (arg == "--max-tokens" && i + 1 < argc)
            maxTokens = std::atoi(argv[++i]);
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--realtime")
            realtime = true;
        else if (!arg.empty() && arg[0] != '-')
            wavPath = arg;
        else
            return usage();
    }
    if (dictationSeconds <= 0.0)
        dictationSeconds = realtime ? 5.0 : 60.0;
    if (folder.isEmpty() || wavPath.empty() || dictationSeconds < 2)
        return usage();

    whisper::WavAudio wav;
    whisper::WhisperError error;
    if (!whisper::readWavFile(wavPath, wav, error) || wav.sampleRate != 16000 || wav.samples.empty()) {
        std::fprintf(stderr, "%s: %s\n", wavPath.c_str(),
                     error ? qPrintable(whisper_texts::runtimeError(error)) : "not 16 kHz audio");
        return 1;
    }
    diag::setOutputSink([](const std::string&) {});
    diag::setSystemLogSink([](const std::string&) {});
    if (realtime)
        return runRealtime(folder, wav, dictationSeconds, maxTokens, repeat);

    std::vector<std::pair<std::size_t, double>> decodes;
    ManualScheduler main("main");
    ManualScheduler processing("processing");
    auto settings = SettingsStore::inMemory();
    WhisperEngineEnvironment env;
    env.main = &main;
    env.processing = &processing;
    env.settings = settings.get();
    env.runLoad = [](std::function<void()> job) { job(); };
    env.runDecode = [](std::function<void()> job) { job(); };
    env.makePipeline = [&decodes](const whisper::PipelineConfiguration& configuration) {
        whisper::PipelineLoad load = whisper::createWhisperPipeline(configuration);
        if (load.pipeline)
            load.pipeline = std::make_unique<TimedPipeline>(std::move(load.pipeline), decodes);
        return load;
    };
    env.modelFolder = [folder](const QString&) { return folder; };
    env.isModelDownloaded = [](const QString&) { return true; };
    WhisperEngine engine(QStringLiteral("bench"), std::move(env));
    main.runUntilIdle();
    if (!engine.isModelLoaded()) {
        std::fprintf(stderr, "the model in %s did not load\n", qPrintable(folder));
        return 1;
    }

    Subject<AudioBuffer> audio;
    engine.start(audio);
    processing.runUntilIdle();
    std::size_t at = 0;
    for (int second = 0; second < static_cast<int>(dictationSeconds); ++second) {
        std::vector<float> chunk(16000);
        for (float& sample : chunk) {
            sample = wav.samples[at];
            at = (at + 1) % wav.samples.size();
        }
        audio.send(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), std::move(chunk)));
        processing.advanceSeconds(1.0);
    }
    engine.stop();
    processing.runUntilIdle();
    processing.advanceSeconds(0.2);
    processing.runUntilIdle();
    main.runUntilIdle();

    if (decodes.size() < 2) {
        std::fprintf(stderr, "expected partial decodes and a final decode\n");
        return 1;
    }
    double partialSum = 0.0, partialMax = 0.0, early = 0.0, late = 0.0;
    const std::size_t partials = decodes.size() - 1;
    for (std::size_t i = 0; i < partials; ++i) {
        partialSum += decodes[i].second;
        partialMax = std::max(partialMax, decodes[i].second);
    }
    early = decodes.front().second;
    late = decodes[partials - 1].second;
    std::printf("whisper_engine_dictation_s: %d\n", static_cast<int>(dictationSeconds));
    std::printf("whisper_engine_partial_decodes: %zu\n", partials);
    std::printf("whisper_engine_first_partial_window_samples: %zu\n", decodes.front().first);
    std::printf("whisper_engine_last_partial_window_samples: %zu\n", decodes[partials - 1].first);
    std::printf("whisper_engine_first_partial_ms: %.1f\n", early);
    std::printf("whisper_engine_last_partial_ms: %.1f\n", late);
    std::printf("whisper_engine_mean_partial_ms: %.1f\n", partialSum / static_cast<double>(partials));
    std::printf("whisper_engine_max_partial_ms: %.1f\n", partialMax);
    std::printf("whisper_engine_final_window_samples: %zu\n", decodes.back().first);
    std::printf("whisper_engine_final_ms: %.1f\n", decodes.back().second);
    return 0;
}
