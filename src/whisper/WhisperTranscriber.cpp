#include "whisper/WhisperTranscriber.h"

#include "whisper/Kernels.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <time.h>

namespace murmo::whisper {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The blank token " " that a transcription should not start with.
constexpr int kBlankToken = 220;
// Fewer real frames than this after a window start are not worth a window (0.1 s).
constexpr int kMinWindowFrames = 10;
// With this little audio left, the previous windows' text is not used as a prompt.
constexpr int kPreviousTextMinFrames = 500;
// Work memory is made for this much more audio than a transcription needs (4 s).
constexpr std::size_t kGrowthRoomSamples = 4 * kSampleRate;

// log(sum(exp((x - maxValue) / t))) over a row, for several temperatures t in one pass over
// the row (suppressed entries are -inf and add nothing).
void logSumExps(ThreadPool& pool, const float* x, int n, float maxValue,
                const std::vector<float>& temperatures, std::vector<double>& out,
                std::vector<double>& partial)
{
    constexpr int kSlice = 8192;
    const int tasks = (n + kSlice - 1) / kSlice;
    const size_t count = temperatures.size();
    partial.assign(static_cast<size_t>(tasks) * count, 0.0);
    pool.parallelFor(tasks, [&](int t, int) {
        const int i0 = t * kSlice;
        const int i1 = std::min(n, i0 + kSlice);
        for (size_t k = 0; k < count; ++k) {
            const float temperature = temperatures[k] > 0.0f ? temperatures[k] : 1.0f;
            partial[static_cast<size_t>(t) * count + k] =
                expScaledSum(x + i0, i1 - i0, maxValue, 1.0f / temperature);
        }
    });
    out.assign(count, 0.0);
    for (int t = 0; t < tasks; ++t)
        for (size_t k = 0; k < count; ++k)
            out[k] += partial[static_cast<size_t>(t) * count + k];
    for (auto& v : out)
        v = std::log(v);
}

}  // namespace

struct WhisperTranscriber::Attempt {
    float temperature = 0.0f;
    std::vector<int> tokens;
    double sumLogprob = 0.0;
    float firstLogprob = 0.0f;
    float noSpeech = 0.0f;
};

float compressionRatio(const std::string& text)
{
    if (text.empty())
        return 0.0f;
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK ||
        size == 0)
        return 0.0f;
    return static_cast<float>(text.size()) / static_cast<float>(size);
}

std::string sanitizeUtf8(const std::string& bytes)
{
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        int length = 0;
        std::uint32_t lowest = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            lowest = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            lowest = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            lowest = 0x10000;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= n;
        std::uint32_t code = 0;
        if (valid) {
            code = c & (0xFFu >> (length + 1));
            for (int k = 1; k < length && valid; ++k) {
                const unsigned char cc = s[i + static_cast<std::size_t>(k)];
                valid = (cc & 0xC0) == 0x80;
                code = (code << 6) | (cc & 0x3Fu);
            }
            valid = valid && code >= lowest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes, i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            out += kReplacement;
            ++i;
            // Skip the continuation bytes of the broken sequence.
            while (i < n && (s[i] & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

std::string tokensToText(const Vocabulary& vocab, const std::vector<int>& tokens,
                         bool skipSpecialTokens)
{
    std::string bytes;
    for (int token : tokens)
        if (vocab.isText(token) || !skipSpecialTokens)
            bytes += vocab.tokenText(token);
    return sanitizeUtf8(bytes);
}

WhisperTranscriber::WhisperTranscriber(std::shared_ptr<const WhisperModel> model, int threads)
    : model_(std::move(model)),
      pool_(threads),
      encoder_(*model_, pool_),
      decoder_(*model_, pool_)
{
    useSingleThreadedBlas();
}

std::vector<std::string> WhisperTranscriber::supportedLanguageCodes() const
{
    return model_->vocab.languageCodes();
}

std::size_t WhisperTranscriber::promptBudget() const
{
    return static_cast<std::size_t>(std::max(0, model_->hparams.nTextCtx / 2 - 1));
}

void WhisperTranscriber::prewarm()
{
    const auto& hp = model_->hparams;
    // The silence goes where every window of the mel goes, so that memory is there too.
    melWindow_.assign(static_cast<size_t>(hp.nMels) * encoder_.inputFrames(), -0.5f);
    encoder_.encode(melWindow_.data(), encoded_);
    decoder_.setAudio(encoded_.data());
    const int sot = model_->vocab.sot;
    logits_.resize(static_cast<size_t>(hp.nVocab));
    if (decoder_.forward(&sot, 1, 0))
        decoder_.logits(0, logits_.data());
    cachedPrompt_.clear();
}

bool WhisperTranscriber::decodeGreedyOrSampled(const std::vector<int>& prompt, int sotIndex,
                                               const std::vector<float>& temperatures,
                                               bool sample, unsigned seed,
                                               const DecodingOptions& options,
                                               const std::atomic<bool>* cancel,
                                               std::vector<Attempt>& out)
{
    const auto& vocab = model_->vocab;
    const int nVocab = model_->hparams.nVocab;
    const auto started = Clock::now();
    const double startedCpu = cpuMs();
    if (prompt != cachedPrompt_) {
        cachedPrompt_.clear();
        if (!decoder_.forward(prompt.data(), static_cast<int>(prompt.size()), 0))
            return false;
        cachedPromptLogits_.resize(static_cast<size_t>(nVocab));
        // The no-speech probability is read where the model was trained to predict it: at
        // the start-of-transcript token.
        decoder_.logits(sotIndex, cachedPromptLogits_.data());
        {
            std::vector<float>& row = cachedPromptLogits_;
            const float maxValue = row[static_cast<size_t>(argmaxF32(row.data(), nVocab))];
            std::vector<double> lse;
            logSumExps(pool_, row.data(), nVocab, maxValue, {1.0f}, lse, lsePartial_);
            cachedNoSpeech_ = static_cast<float>(
                std::exp(row[static_cast<size_t>(vocab.noSpeech)] - maxValue - lse[0]));
        }
        if (sotIndex != static_cast<int>(prompt.size()) - 1)
            decoder_.logits(static_cast<int>(prompt.size()) - 1, cachedPromptLogits_.data());
        cachedPrompt_ = prompt;
    }
    lastPrompt_ = prompt;
    logits_ = cachedPromptLogits_;

    // Without timestamps every special token but the end of text is out of place.
    std::vector<int> suppressed;
    for (int id = vocab.eot + 1; id < nVocab; ++id)
        suppressed.push_back(id);
    for (int id : options.suppressTokens)
        if (id >= 0 && id < nVocab)
            suppressed.push_back(id);

    std::vector<Attempt> attempts(temperatures.size());
    for (size_t i = 0; i < temperatures.size(); ++i) {
        attempts[i].temperature = temperatures[i];
        attempts[i].noSpeech = cachedNoSpeech_;
    }
    Attempt& main = attempts.front();
    std::mt19937 random(seed);
    const int maxTokens = std::max(
        1, std::min(options.sampleLength, decoder_.contextSize() - static_cast<int>(prompt.size())));
    std::vector<double> lse;
    int position = static_cast<int>(prompt.size());
    for (int step = 0; step < maxTokens; ++step) {
        if (cancel && cancel->load())
            return false;
        for (int id : suppressed)
            logits_[static_cast<size_t>(id)] = -INFINITY;
        if (step == 0 && options.suppressBlank) {
            logits_[static_cast<size_t>(vocab.eot)] = -INFINITY;
            if (kBlankToken < nVocab)
                logits_[kBlankToken] = -INFINITY;
        }
        int token = 0;
        if (!sample) {
            token = argmaxF32(logits_.data(), nVocab);
        } else {
            // Top-k sampling at the attempt's temperature.
            const int k = std::clamp(options.topK, 1, nVocab);
            std::vector<int> order(static_cast<size_t>(nVocab));
            for (int i = 0; i < nVocab; ++i)
                order[static_cast<size_t>(i)] = i;
            std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](int a, int b) {
                return logits_[static_cast<size_t>(a)] > logits_[static_cast<size_t>(b)] ||
                       (logits_[static_cast<size_t>(a)] == logits_[static_cast<size_t>(b)] && a < b);
            });
            const float top = logits_[static_cast<size_t>(order[0])];
            std::vector<double> weights(static_cast<size_t>(k));
            for (int i = 0; i < k; ++i) {
                const float l = logits_[static_cast<size_t>(order[static_cast<size_t>(i)])];
                weights[static_cast<size_t>(i)] =
                    l == -INFINITY ? 0.0 : std::exp((l - top) / main.temperature);
            }
            std::discrete_distribution<int> pick(weights.begin(), weights.end());
            token = order[static_cast<size_t>(pick(random))];
        }
        // The token's log-probability at every temperature of the run: greedy tokens do not
        // depend on the temperature, only their probabilities do.
        const float maxValue = logits_[static_cast<size_t>(argmaxF32(logits_.data(), nVocab))];
        logSumExps(pool_, logits_.data(), nVocab, maxValue, temperatures, lse, lsePartial_);
        for (size_t i = 0; i < attempts.size(); ++i) {
            const float t = temperatures[i] > 0.0f ? temperatures[i] : 1.0f;
            const float lp = static_cast<float>(
                (logits_[static_cast<size_t>(token)] - maxValue) / t - lse[i]);
            attempts[i].sumLogprob += lp;
            if (step == 0)
                attempts[i].firstLogprob = lp;
        }
        main.tokens.push_back(token);
        if (token == vocab.eot || step + 1 == maxTokens || position >= decoder_.contextSize())
            break;
        if (!decoder_.forward(&token, 1, position))
            return false;
        decoder_.logits(0, logits_.data());
        ++position;
        ++stats_.decodedTokens;
    }
    stats_.decodeMs += msSince(started);
    stats_.decodeCpuMs += cpuMs() - startedCpu;
    for (size_t i = 1; i < attempts.size(); ++i)
        attempts[i].tokens = main.tokens;
    out = std::move(attempts);
    return true;
}

namespace {

// The temperatures a window is decoded at, in order, until one gives an acceptable text.
std::vector<float> fallbackTemperatures(const DecodingOptions& options)
{
    std::vector<float> temperatures;
    const int count = options.temperatureIncrementOnFallback > 0.0f
                          ? std::max(0, options.temperatureFallbackCount)
                          : 0;
    for (int i = 0; i <= count; ++i)
        temperatures.push_back(options.temperature + i * options.temperatureIncrementOnFallback);
    return temperatures;
}

bool isSampled(float temperature, const DecodingOptions& options)
{
    return temperature > 0.0f && options.topK > 1;
}

// The start of a window's time or the end of its audio, in seconds.
double frameSeconds(int frame)
{
    return frame * static_cast<double>(kHopLength) / kSampleRate;
}

}  // namespace

// What a window's decoder is given before the text: the text said before (when the window may
// hear it) after <|startofprev|>, then the start-of-transcript sequence.
struct WhisperTranscriber::WindowPrompt {
    int startOfPrev = 0;
    const std::vector<int>* previous = nullptr;  // null: this window hears no earlier text
    std::size_t budget = 0;
    std::vector<int> sotSequence;

    std::vector<int> forTemperature(float temperature, int& sotIndex) const
    {
        std::vector<int> prompt;
        // A window that failed at low temperatures may have been led astray by its prompt.
        if (previous && temperature < 0.5f) {
            const size_t keep = std::min(previous->size(), budget);
            prompt.push_back(startOfPrev);
            prompt.insert(prompt.end(), previous->end() - static_cast<std::ptrdiff_t>(keep), previous->end());
        }
        sotIndex = static_cast<int>(prompt.size());
        prompt.insert(prompt.end(), sotSequence.begin(), sotSequence.end());
        return prompt;
    }
};

// The attempt a window keeps, with its text and that text's compression ratio.
struct WhisperTranscriber::Kept {
    Attempt attempt;
    std::string text;
    float compressionRatio = 0.0f;

    float averageLogprob() const
    {
        return attempt.tokens.empty() ? 0.0f
                                      : static_cast<float>(attempt.sumLogprob / attempt.tokens.size());
    }
};

TranscribeOutcome WhisperTranscriber::transcribe(const float* samplesIn, std::size_t n,
                                                 const DecodingOptions& options,
                                                 const std::atomic<bool>* cancel)
{
    stats_ = {};
    TranscribeOutcome outcome;
    const auto& vocab = model_->vocab;

    // Language and task tokens.
    std::string language = options.language.empty() ? "en" : options.language;
    const auto supported = supportedLanguageCodes();
    int languageIndex = -1;
    for (size_t i = 0; i < supported.size(); ++i)
        if (supported[i] == language)
            languageIndex = static_cast<int>(i);
    if (languageIndex < 0 && !options.detectLanguage) {
        outcome.error.code = vocab.multilingual ? WhisperErrorCode::languageUnknown
                                                : WhisperErrorCode::languageNotEnglish;
        outcome.error.name = language;
        return outcome;
    }
    if (!vocab.multilingual)
        languageIndex = 0;

    computeMel(samplesIn, n);

    auto failed = [&](Step step) {
        if (step == Step::cancelled) {
            outcome.error = {WhisperErrorCode::cancelled, {}, {}, {}, {}};
            outcome.transcription.reset();
        } else {
            outcome.error = {WhisperErrorCode::decoderFailed, {}, {}, {}, {}};
        }
        return outcome;
    };

    Transcription transcription;
    std::vector<int> previousTokens = initialPrompt(options);
    const std::vector<float> temperatures = fallbackTemperatures(options);
    const int frames = encoder_.inputFrames();
    for (int seek = 0; seek + kMinWindowFrames < mel_.nAudioFrames; seek += frames) {
        if (cancel && cancel->load())
            return failed(Step::cancelled);
        ++stats_.windows;
        if (!encodeWindow(seek, cancel))
            return failed(Step::cancelled);
        if (languageIndex < 0) {
            // Detect the language once, from the first window.
            if (!detectLanguage(supported, languageIndex))
                return failed(Step::failed);
            language = supported[static_cast<size_t>(languageIndex)];
        }

        // The first window takes the caller's prompt whatever its length: a dictation is
        // mostly a single short window, and that is where the prompt's words are wanted.
        const bool previousAllowed =
            !previousTokens.empty() &&
            (seek == 0 || (options.conditionOnPreviousText && mel_.nAudioFrames - seek > kPreviousTextMinFrames));
        const WindowPrompt prompt{vocab.startOfPrev, previousAllowed ? &previousTokens : nullptr,
                                  promptBudget(), startOfTranscript(languageIndex, options)};
        Kept kept;
        if (const Step step = decodeWithFallback(prompt, temperatures, seek, options, cancel, kept);
            step != Step::done)
            return failed(step);

        const float avg = kept.averageLogprob();
        const bool silence = options.noSpeechThreshold && kept.attempt.noSpeech > *options.noSpeechThreshold &&
                             (!options.logProbThreshold || avg < *options.logProbThreshold);
        if (silence)
            continue;
        previousTokens.insert(previousTokens.end(), kept.attempt.tokens.begin(), kept.attempt.tokens.end());
        Segment segment;
        segment.text = std::move(kept.text);
        segment.tokens = std::move(kept.attempt.tokens);
        segment.avgLogprob = avg;
        segment.noSpeechProb = kept.attempt.noSpeech;
        segment.compressionRatio = kept.compressionRatio;
        segment.temperature = kept.attempt.temperature;
        segment.startSeconds = frameSeconds(seek);
        segment.endSeconds = frameSeconds(std::min(seek + frames, mel_.nAudioFrames));
        transcription.text += segment.text;
        transcription.segments.push_back(std::move(segment));
    }
    transcription.language = language;
    outcome.transcription = std::move(transcription);
    return outcome;
}

void WhisperTranscriber::computeMel(const float* samples, std::size_t n)
{
    const auto& hp = model_->hparams;
    // A dictation's decodes grow by a couple of seconds each, its final pass last: memory
    // made for a few seconds more than asked spares the final pass new memory and its faults.
    // (The padded samples: a reflected half frame, the samples, one frame of silence.)
    if (melPadded_.capacity() < n + kFftSize / 2 + kFftSize) {
        const std::size_t room = n + kGrowthRoomSamples;
        melPadded_.reserve(room + kFftSize / 2 + kFftSize);
        mel_.data.reserve(static_cast<std::size_t>(hp.nMels) * ((room + kChunkSamples) / kHopLength));
    }
    const auto started = Clock::now();
    const double startedCpu = cpuMs();
    computeLogMel(pool_, samples, n, model_->filters, hp.nMels, model_->filterBins, mel_, melPadded_);
    stats_.melMs = msSince(started);
    stats_.melCpuMs = cpuMs() - startedCpu;
}

std::vector<int> WhisperTranscriber::initialPrompt(const DecodingOptions& options) const
{
    // The caller's prompt stands for text said before the audio. Its first tokens are kept:
    // a caller lists what matters most first, and cutting the front would drop just that.
    const std::size_t budget = promptBudget();
    std::vector<int> tokens;
    for (int token : options.promptTokens)
        if (model_->vocab.isText(token) && tokens.size() < budget)
            tokens.push_back(token);
    return tokens;
}

bool WhisperTranscriber::encodeWindow(int seek, const std::atomic<bool>* cancel)
{
    const auto started = Clock::now();
    const double startedCpu = cpuMs();
    mel_.window(seek, encoder_.inputFrames(), melWindow_);
    cachedPrompt_.clear();
    // The cross-attention keys and values cost a tenth of the encoder more: not worth it
    // for a decode that is no longer wanted.
    if (!encoder_.encode(melWindow_.data(), encoded_, nullptr, cancel) || (cancel && cancel->load()))
        return false;
    decoder_.setAudio(encoded_.data());
    stats_.encodeMs += msSince(started);
    stats_.encodeCpuMs += cpuMs() - startedCpu;
    return true;
}

bool WhisperTranscriber::detectLanguage(const std::vector<std::string>& supported, int& languageIndex)
{
    const auto& vocab = model_->vocab;
    const auto started = Clock::now();
    const int sot = vocab.sot;
    logits_.resize(static_cast<size_t>(model_->hparams.nVocab));
    if (!decoder_.forward(&sot, 1, 0))
        return false;
    decoder_.logits(0, logits_.data());
    languageIndex = 0;
    for (int i = 1; i < static_cast<int>(supported.size()); ++i)
        if (logits_[static_cast<size_t>(vocab.languageToken(i))] >
            logits_[static_cast<size_t>(vocab.languageToken(languageIndex))])
            languageIndex = i;
    stats_.decodeMs += msSince(started);
    return true;
}

std::vector<int> WhisperTranscriber::startOfTranscript(int languageIndex, const DecodingOptions& options) const
{
    const auto& vocab = model_->vocab;
    std::vector<int> sequence{vocab.sot};
    if (vocab.multilingual) {
        sequence.push_back(vocab.languageToken(languageIndex));
        sequence.push_back(options.task == Task::translate ? vocab.translate : vocab.transcribe);
    }
    sequence.push_back(vocab.noTimestamps);
    return sequence;
}

WhisperTranscriber::Step WhisperTranscriber::decodeWithFallback(const WindowPrompt& prompt,
                                                                const std::vector<float>& temperatures,
                                                                int seek, const DecodingOptions& options,
                                                                const std::atomic<bool>* cancel, Kept& kept)
{
    std::vector<Attempt> results(temperatures.size());
    std::vector<bool> done(temperatures.size(), false);
    for (size_t i = 0; i < temperatures.size(); ++i) {
        if (!done[i]) {
            if (const Step step = decodeAttempts(i, prompt, temperatures, seek, options, cancel, results, done);
                step != Step::done)
                return step;
        }
        kept.text = tokensToText(model_->vocab, results[i].tokens, options.skipSpecialTokens);
        kept.compressionRatio = compressionRatio(kept.text);
        kept.attempt = std::move(results[i]);
        if (!needsFallback(kept, options) || i + 1 == temperatures.size())
            break;
        ++stats_.fallbacks;
    }
    return Step::done;
}

bool WhisperTranscriber::needsFallback(const Kept& kept, const DecodingOptions& options)
{
    // Probably silence: another temperature will not help.
    if (options.noSpeechThreshold && kept.attempt.noSpeech > *options.noSpeechThreshold)
        return false;
    return (options.compressionRatioThreshold && kept.compressionRatio > *options.compressionRatioThreshold) ||
           (options.logProbThreshold && kept.averageLogprob() < *options.logProbThreshold) ||
           (options.firstTokenLogProbThreshold &&
            kept.attempt.firstLogprob < *options.firstTokenLogProbThreshold);
}

WhisperTranscriber::Step WhisperTranscriber::decodeAttempts(size_t first, const WindowPrompt& windowPrompt,
                                                            const std::vector<float>& temperatures, int seek,
                                                            const DecodingOptions& options,
                                                            const std::atomic<bool>* cancel,
                                                            std::vector<Attempt>& results, std::vector<bool>& done)
{
    int sotIndex = 0;
    const std::vector<int> prompt = windowPrompt.forTemperature(temperatures[first], sotIndex);
    const bool sample = isSampled(temperatures[first], options);
    // Greedy tokens do not depend on the temperature: the later greedy attempts with the same
    // prompt are decoded in the same pass, only their probabilities differ.
    std::vector<float> group{temperatures[first]};
    std::vector<size_t> members{first};
    if (!sample) {
        for (size_t j = first + 1; j < temperatures.size(); ++j) {
            int other = 0;
            if (!isSampled(temperatures[j], options) && windowPrompt.forTemperature(temperatures[j], other) == prompt) {
                group.push_back(temperatures[j]);
                members.push_back(j);
            }
        }
    }
    std::vector<Attempt> attempts;
    if (!decodeGreedyOrSampled(prompt, sotIndex, group, sample, static_cast<unsigned>(seek * 31 + first), options,
                               cancel, attempts))
        return cancel && cancel->load() ? Step::cancelled : Step::failed;
    for (size_t m = 0; m < members.size(); ++m) {
        results[members[m]] = std::move(attempts[m]);
        done[members[m]] = true;
    }
    return Step::done;
}

}  // namespace murmo::whisper
