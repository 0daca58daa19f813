// Runs the Whisper runtime on one WAV file and prints what it produced and where the time
// went, one `name: value` per line.
//
//   murmo-whisper-bench --model <file> [--threads N] [--language en] [--no-fallback]
//                       [--repeat N] [--prompt "word word ..."] [--max-tokens N] <file.wav>
//
// --prompt conditions the first window on the words, as screen-text hints do (`prompt_tokens`
// says how many tokens they became); --max-tokens caps the tokens sampled per window, so with 1
// `decode_ms` is mostly the prompt's own cost.
//
// With --repeat the model is loaded N times, the file read after each load, and the
// transcription run N times on the last model; every timing is the best run's (the machine may
// be busy with other work). `load_ms` is the model load and the transcriber's construction,
// `load_peak_rss_mb` the memory at that point; `file_read_ms` reads the file once more after
// it, from the page cache, as the yardstick for the load (which should take at most 1.5 times
// it plus 50 ms); `model_file_mapped` says whether the load mapped the file or read it.

#include "speech/WhisperTexts.h"
#include "whisper/BlasCore.h"
#include "whisper/EncoderSpeed.h"
#include "whisper/TextTokenizer.h"
#include "whisper/WavFile.h"
#include "whisper/WhisperTranscriber.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace murmo::whisper;

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: murmo-whisper-bench --model <file> [--threads N] [--language en] "
                 "[--no-fallback] [--repeat N] [--prompt \"word word ...\"] [--max-tokens N] <file.wav>\n");
    return 2;
}

double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads the whole file once through a small buffer: after a load it comes from the page cache,
// so this is the least time any load of the file could take. Negative when it cannot be read.
double fileReadMs(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1.0;
    std::vector<char> buffer(std::size_t(1) << 20);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    }
    ::close(fd);
    if (got < 0)
        return -1.0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string modelPath, wavPath, language = "en";
    int threads = 4;
    int repeat = 1;
    bool fallback = true;
    std::vector<std::string> promptWords;
    int maxTokens = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--model") {
            const char* v = value();
            if (!v)
                return usage();
            modelPath = v;
        } else if (arg == "--threads") {
            const char* v = value();
            if (!v || (threads = std::atoi(v)) < 1)
                return usage();
        } else if (arg == "--language") {
            const char* v = value();
            if (!v)
                return usage();
            language = v;
        } else if (arg == "--repeat") {
            const char* v = value();
            if (!v || (repeat = std::atoi(v)) < 1)
                return usage();
        } else if (arg == "--prompt") {
            const char* v = value();
            if (!v)
                return usage();
            for (const char* p = v; *p;) {
                const char* end = std::strchr(p, ' ');
                const std::size_t length = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
                if (length > 0)
                    promptWords.emplace_back(p, length);
                p += length + (end ? 1 : 0);
            }
        } else if (arg == "--max-tokens") {
            const char* v = value();
            if (!v || (maxTokens = std::atoi(v)) < 1)
                return usage();
        } else if (arg == "--no-fallback") {
            fallback = false;
        } else if (!arg.empty() && arg[0] != '-' && wavPath.empty()) {
            wavPath = arg;
        } else {
            return usage();
        }
    }
    if (modelPath.empty() || wavPath.empty())
        return usage();

    WavAudio audio;
    WhisperError error;
    if (!readWavFile(wavPath, audio, error)) {
        std::fprintf(stderr, "%s\n", murmo::whisper_texts::runtimeErrorText(error).c_str());
        return 1;
    }
    if (audio.sampleRate != 16000) {
        std::fprintf(stderr, "%s is %d Hz; convert it to 16 kHz first (sox in.wav -r 16000 out.wav)\n",
                     wavPath.c_str(), audio.sampleRate);
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    // Each run loads the model anew (and drops the one before) and reads the file after it.
    std::shared_ptr<const WhisperModel> model;
    std::unique_ptr<WhisperTranscriber> transcriber;
    double loadMs = 0.0;
    double readMs = 0.0;
    for (int run = 0; run < repeat; ++run) {
        transcriber.reset();
        model.reset();
        const auto loadStart = Clock::now();
        model = WhisperModel::load(modelPath, error);
        if (!model) {
            std::fprintf(stderr, "%s\n", murmo::whisper_texts::runtimeErrorText(error).c_str());
            return 1;
        }
        transcriber = std::make_unique<WhisperTranscriber>(model, threads);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
        const double read = fileReadMs(modelPath);
        loadMs = run == 0 ? ms : std::min(loadMs, ms);
        readMs = run == 0 ? read : std::min(readMs, read);
    }
    const double loadPeakRssMb = peakRssMb();

    DecodingOptions options;
    options.language = language;
    if (!fallback)
        options.temperatureFallbackCount = 0;
    if (maxTokens > 0)
        options.sampleLength = maxTokens;
    if (!promptWords.empty())
        options.promptTokens = TextTokenizer(model->vocab).encodeWords(promptWords, transcriber->promptBudget());

    TranscribeOutcome best;
    TranscribeStats bestStats;
    double bestTotal = 0.0;
    for (int run = 0; run < repeat; ++run) {
        const auto start = Clock::now();
        TranscribeOutcome outcome = transcriber->transcribe(audio.samples.data(), audio.samples.size(), options);
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!outcome.transcription) {
            std::fprintf(stderr, "%s\n", murmo::whisper_texts::runtimeErrorText(outcome.error).c_str());
            return 1;
        }
        if (run == 0 || total < bestTotal) {
            best = std::move(outcome);
            bestStats = transcriber->lastStats();
            bestTotal = total;
        }
    }

    const Transcription& t = *best.transcription;
    std::string tokens;
    double logprobSum = 0.0;
    std::size_t tokenCount = 0;
    for (const auto& segment : t.segments) {
        for (int token : segment.tokens)
            tokens += (tokens.empty() ? "" : " ") + std::to_string(token);
        logprobSum += static_cast<double>(segment.avgLogprob) * segment.tokens.size();
        tokenCount += segment.tokens.size();
    }
    const int sampled = bestStats.decodedTokens + static_cast<int>(tokenCount > 0 ? t.segments.size() : 0);
    std::printf("text: %s\n", t.text.c_str());
    std::printf("tokens: %s\n", tokens.c_str());
    std::printf("avg_logprob: %.4f\n", tokenCount ? logprobSum / static_cast<double>(tokenCount) : 0.0);
    // The kernels OpenBLAS runs (encode_ms depends on them several times over).
    std::printf("blas_core: %s\n", blasCoreChoice().inUse.c_str());
    std::printf("load_ms: %.1f\n", loadMs);
    std::printf("file_read_ms: %.1f\n", readMs);
    // 1 where the weights are the file's pages under a lease, 0 where they were read into a copy.
    std::printf("model_file_mapped: %d\n", model->bytes.sharesFilePages() ? 1 : 0);
    std::printf("load_peak_rss_mb: %.1f\n", loadPeakRssMb);
    std::printf("mel_ms: %.1f\n", bestStats.melMs);
    std::printf("encode_ms: %.1f\n", bestStats.encodeMs);
    std::printf("prompt_tokens: %zu\n", options.promptTokens.size());
    std::printf("decode_ms: %.1f\n", bestStats.decodeMs);
    std::printf("decode_ms_per_token: %.2f\n", sampled > 0 ? bestStats.decodeMs / sampled : 0.0);
    std::printf("total_ms: %.1f\n", bestTotal);
    // Processor time of the same stages (all threads): with --threads 1 on a busy machine,
    // the work itself.
    std::printf("mel_cpu_ms: %.1f\n", bestStats.melCpuMs);
    std::printf("encode_cpu_ms: %.1f\n", bestStats.encodeCpuMs);
    std::printf("decode_cpu_ms_per_token: %.2f\n", sampled > 0 ? bestStats.decodeCpuMs / sampled : 0.0);
    std::printf("peak_rss_mb: %.1f\n", peakRssMb());
    // What the model recommendation would estimate for this encoder from a short calibration,
    // to set beside encode_ms.
    const double rate = measureEncoderRate(threads);
    std::printf("calibrated_encoder_gflops: %.1f\n", rate / 1e9);
    std::printf("estimated_encode_ms: %.1f\n", estimatedEncodeSeconds(model->hparams, rate) * 1000.0);
    return 0;
}
