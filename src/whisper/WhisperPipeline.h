#pragma once

// The Whisper runtime as the rest of Murmo sees it: a pipeline built from a model folder that
// turns 16 kHz mono float samples into text. Plain C++ (no Qt) so it can be used from any
// thread and faked in tests of its callers.

#include "whisper/WhisperError.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::whisper {

// Every stage runs on the CPU, and the runtime prints nothing: there is no choice of compute
// units and no verbose output to configure.
struct PipelineConfiguration {
    // Folder holding one whisper.cpp ggml model file (e.g. "ggml-base.bin").
    std::string modelFolder;
    // Runs one small inference at construction so the first transcription pays no warm-up.
    bool prewarm = true;
    // Loads the model at construction. Without it construction only checks the folder and the
    // model is loaded by the first transcription.
    bool load = true;
    // This runtime never downloads; a configuration asking for it is refused.
    bool download = false;
    // Worker threads for one transcription; 0 picks the number of cores, at most 4.
    int threadCount = 0;
};

enum class Task { transcribe, translate };

// What is not an option here is fixed: the prompt is always fed before the first sampled
// token and its keys and values are kept for the next attempt, text is decoded without
// timestamps (segments are the 30 s windows), and one worker decodes at a time.
struct DecodingOptions {
    Task task = Task::transcribe;
    // A Whisper language code ("en", "de", "yue"...). English-only models accept "en" only.
    std::string language = "en";
    bool detectLanguage = false;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    // Most tokens sampled per 30 s window.
    int sampleLength = 224;
    int topK = 1;
    bool skipSpecialTokens = true;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    // Audio longer than 30 s: whether each window's prompt carries the text of the windows
    // before it (helps continuity, but lets a hallucination spread).
    bool conditionOnPreviousText = false;
    // Text tokens the first window is conditioned on as if the audio before it had said them:
    // words the speech is likely to contain (names, terms). Used whatever
    // conditionOnPreviousText says; special tokens are left out, and of more than the prompt
    // holds (half the text context) the first are kept.
    std::vector<int> promptTokens;
    // Decoding falls back to a higher temperature when the text compresses better than this
    // (a repetition loop)...
    std::optional<float> compressionRatioThreshold = 2.4f;
    // ...or the average token log-probability is below this...
    std::optional<float> logProbThreshold = -1.0f;
    // ...or the first token's log-probability is below this...
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    // ...unless the window is probably silence: a no-speech probability above this together
    // with a low average log-probability makes the window empty instead.
    std::optional<float> noSpeechThreshold = 0.6f;
};

struct Segment {
    std::string text;  // UTF-8, special tokens left out
    std::vector<int> tokens;
    float avgLogprob = 0.0f;
    float noSpeechProb = 0.0f;
    float compressionRatio = 0.0f;
    float temperature = 0.0f;  // the temperature of the attempt that was kept
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};

struct Transcription {
    std::string text;  // the segments' texts concatenated
    std::vector<Segment> segments;
    std::string language;
};

class WhisperPipeline;

// A constructed pipeline or the reason there is none.
struct PipelineLoad {
    std::unique_ptr<WhisperPipeline> pipeline;
    WhisperError error;
};

// A transcription or the reason it failed.
struct TranscribeOutcome {
    std::optional<Transcription> transcription;
    WhisperError error;
};

class WhisperPipeline {
public:
    virtual ~WhisperPipeline() = default;

    // Transcribes 16 kHz mono samples in [-1, 1]; audio longer than 30 s is decoded window by
    // window. Calls on one pipeline are serialised. When `cancel` becomes true the call ends
    // early with the error `cancelled`.
    virtual TranscribeOutcome transcribe(const std::vector<float>& samples,
                                         const DecodingOptions& options,
                                         const std::atomic<bool>* cancel = nullptr) = 0;

    // The language codes this model can transcribe: "en" only for English-only models.
    virtual std::vector<std::string> supportedLanguageCodes() const = 0;

    // The prompt tokens (DecodingOptions::promptTokens) for words the speech is likely to
    // contain: " word1 word2 ...", in the order given, as many whole words as the prompt
    // holds. Answers at once, also while a transcription runs; empty before the model is loaded.
    virtual std::vector<int> promptTokens(const std::vector<std::string>& words) const = 0;
};

// Builds the real pipeline: finds the model file in the folder, loads and prewarms it.
// Slow (seconds for large models); call it off the main thread.
PipelineLoad createWhisperPipeline(const PipelineConfiguration& configuration);

// The worker threads a pipeline uses when its configuration leaves the number to it.
int defaultThreadCount();

// Every language code a multilingual Whisper model may know, in token order ("en" first, "yue"
// last), and the English name of each.
struct WhisperLanguage {
    const char* code;
    const char* name;
};
const std::vector<WhisperLanguage>& whisperLanguages();
std::vector<std::string> whisperLanguageCodes();

}  // namespace murmo::whisper
