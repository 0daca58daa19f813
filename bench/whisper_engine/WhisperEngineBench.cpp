// What a long dictation costs the Whisper engine: each partial decode reads at most the last
// 16 s, so its time should not grow with the dictation; only the final pass reads everything.
// Virtual time drives the engine's 2 s timer; decodes run on the real runtime.
//
//   murmo-whisper-engine-bench --model-folder <dir> [--seconds N] <file.wav>
//
// The WAV (16 kHz) is repeated until the dictation is N seconds long (default 60).

#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"
#include "speech/WhisperEngine.h"
#include "whisper/WavFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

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

private:
    std::unique_ptr<whisper::WhisperPipeline> inner_;
    std::vector<std::pair<std::size_t, double>>& log_;
};

int usage()
{
    std::fprintf(stderr, "usage: murmo-whisper-engine-bench --model-folder <dir> [--seconds N] <file.wav>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QString folder;
    std::string wavPath;
    int dictationSeconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model-folder" && i + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            dictationSeconds = std::atoi(argv[++i]);
        else if (!arg.empty() && arg[0] != '-')
            wavPath = arg;
        else
            return usage();
    }
    if (folder.isEmpty() || wavPath.empty() || dictationSeconds < 2)
        return usage();

    whisper::WavAudio wav;
    std::string error;
    if (!whisper::readWavFile(wavPath, wav, error) || wav.sampleRate != 16000 || wav.samples.empty()) {
        std::fprintf(stderr, "%s: %s\n", wavPath.c_str(), error.empty() ? "not 16 kHz audio" : error.c_str());
        return 1;
    }
    diag::setOutputSink([](const std::string&) {});
    diag::setSystemLogSink([](const std::string&) {});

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
    for (int second = 0; second < dictationSeconds; ++second) {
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
    std::printf("whisper_engine_dictation_s: %d\n", dictationSeconds);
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
