#pragma once

#include "whisper/MelSpectrogram.h"
#include "whisper/WhisperDecoder.h"
#include "whisper/WhisperEncoder.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperPipeline.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace murmo::whisper {

// Where the time of the last transcription went (for the benchmark).
struct TranscribeStats {
    double melMs = 0.0;
    double encodeMs = 0.0;
    double decodeMs = 0.0;  // prompts and sampled tokens, all attempts
    int decodedTokens = 0;  // tokens fed to the decoder one at a time, all attempts
    // Processor time of the whole process in the same stages: on a busy machine the wall
    // clock says little, while with one thread this is the work itself.
    double melCpuMs = 0.0;
    double encodeCpuMs = 0.0;
    double decodeCpuMs = 0.0;
    int windows = 0;
    int fallbacks = 0;
};

// zlib compression ratio of a text (length / compressed length); 0 for an empty text.
float compressionRatio(const std::string& text);

// Replaces every invalid or incomplete UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(const std::string& bytes);

// The text of a token sequence: the tokens' bytes joined first, so a character split across
// tokens stays whole, then made valid UTF-8. Special tokens are left out or named.
std::string tokensToText(const Vocabulary& vocab, const std::vector<int>& tokens,
                         bool skipSpecialTokens);

// The decoding loop over one loaded model: windows of 30 s, prompt, greedy or top-k sampling,
// suppression, temperature fallback. Not thread-safe; the pipeline serialises calls.
class WhisperTranscriber {
public:
    WhisperTranscriber(std::shared_ptr<const WhisperModel> model, int threads);

    TranscribeOutcome transcribe(const float* samples, std::size_t n,
                                 const DecodingOptions& options,
                                 const std::atomic<bool>* cancel = nullptr);

    // Allocates the work buffers and runs the network once on silence.
    void prewarm();

    std::vector<std::string> supportedLanguageCodes() const;
    // The most text tokens a window's prompt carries after <|startofprev|>: half the text
    // context, so the other half is left for the text decoded.
    std::size_t promptBudget() const;
    // The prompt the latest decode was conditioned on, from <|startofprev|> or
    // <|startoftranscript|> to the last token before the text.
    const std::vector<int>& lastPrompt() const { return lastPrompt_; }
    const TranscribeStats& lastStats() const { return stats_; }
    const WhisperModel& model() const { return *model_; }
    ThreadPool& pool() { return pool_; }
    WhisperEncoder& encoder() { return encoder_; }
    WhisperDecoder& decoder() { return decoder_; }

private:
    struct Attempt;
    struct WindowPrompt;
    struct Kept;
    enum class Step { done, cancelled, failed };

    // The steps of a transcription, in order: the log-mel of all the audio; the caller's
    // prompt; for each 30 s window its encoding, the language (detected once, when asked), the
    // prompt, and decodes at rising temperatures until one is acceptable.
    void computeMel(const float* samples, std::size_t n);
    std::vector<int> initialPrompt(const DecodingOptions& options) const;
    bool encodeWindow(int seek, const std::atomic<bool>* cancel);  // false: cancelled
    bool detectLanguage(const std::vector<std::string>& supported, int& languageIndex);
    std::vector<int> startOfTranscript(int languageIndex, const DecodingOptions& options) const;
    Step decodeWithFallback(const WindowPrompt& prompt, const std::vector<float>& temperatures, int seek,
                            const DecodingOptions& options, const std::atomic<bool>* cancel, Kept& kept);
    static bool needsFallback(const Kept& kept, const DecodingOptions& options);
    Step decodeAttempts(std::size_t first, const WindowPrompt& windowPrompt, const std::vector<float>& temperatures,
                        int seek, const DecodingOptions& options, const std::atomic<bool>* cancel,
                        std::vector<Attempt>& results, std::vector<bool>& done);
    bool decodeGreedyOrSampled(const std::vector<int>& prompt, int sotIndex,
                               const std::vector<float>& temperatures, bool sample,
                               unsigned seed, const DecodingOptions& options,
                               const std::atomic<bool>* cancel, std::vector<Attempt>& out);

    std::shared_ptr<const WhisperModel> model_;
    ThreadPool pool_;
    WhisperEncoder encoder_;
    WhisperDecoder decoder_;
    TranscribeStats stats_;
    std::vector<float> encoded_, logits_;
    // Work memory of every transcription, kept for the next: after the first, a transcription
    // of no more audio than before allocates none of it and takes no page faults for it.
    std::vector<float> melPadded_, melWindow_;
    std::vector<double> lsePartial_;
    MelSpectrogram mel_;
    std::vector<int> cachedPrompt_;  // the prompt whose keys/values are in the decoder cache
    std::vector<int> lastPrompt_;
    float cachedNoSpeech_ = 0.0f;
    std::vector<float> cachedPromptLogits_;
};

}  // namespace murmo::whisper
