#pragma once

#include "core/Scheduler.h"
#include "speech/SpeechRecognitionEngine.h"
#include "whisper/WhisperPipeline.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace murmo {

class SettingsStore;

// What a WhisperEngine works with, all made by the application (tests put in their own
// schedulers, runners and pipeline, so no model and no sleeping is needed).
struct WhisperEngineEnvironment {
    using Job = std::function<void()>;
    using JobRunner = std::function<void(Job)>;

    Scheduler* main = nullptr;  // required: where the engine's operations and results run
    // Required: the application's "com.murmo.whisper.processing" queue, shared with the Whisper
    // engines before and after this one; the engine fences its work there.
    Scheduler* processing = nullptr;
    SettingsStore* settings = nullptr;  // required: the recognition language is read and stored here
    // Required: where a model load and a decode run; neither may block the main thread or the
    // processing queue. Their jobs hold the engine only weakly, so they may outlive it.
    JobRunner runLoad;
    JobRunner runDecode;
    // Builds the pipeline from a model folder (on the load's thread). Null: the Whisper runtime.
    std::function<whisper::PipelineLoad(const whisper::PipelineConfiguration&)> makePipeline;
    // The model store (the application's model manager). Null: no model is downloaded.
    std::function<bool(const QString& modelId)> isModelDownloaded;
    std::function<QString(const QString& modelId)> modelFolder;
};

// Runs a downloaded Whisper model through the Whisper runtime. It does not stream: it collects
// the 16 kHz mono samples of a dictation, decodes at most the last 16 s every 2 s for a partial
// transcript, and after stop() decodes everything once more for the final transcript. Buffers
// still arriving within 0.2 s of stop() belong to the dictation; the final pass does not wait
// for that tail to close but starts at once over what is held, and is started again over
// everything when a buffer does arrive, so its text is always that of every sample. The final
// transcript (empty when nothing was recognised) goes out when both the tail and that pass have
// ended. A dictation begun while the model loads is held until it has loaded, its final coming
// after the load however early it was stopped; when the load fails, the held dictations end with
// the load's error and no final.
//
// Threads: the contract's operations and the model load's outcome run on the main scheduler;
// session state (samples, transcripts, the decode timer) belongs to the processing queue alone;
// a decode and a load run where the application runs them (its load and decode queues) and hand
// their outcome back. One decode at a time runs on the pipeline, whichever dictation it belongs to, so a dictation that was stopped
// keeps its final pass even when the next one has already started.
class WhisperEngine final : public SpeechRecognitionEngine {
public:
    static constexpr const char* kErrorDomain = "WhisperEngine";
    static constexpr const char* kProcessingQueueLabel = "com.murmo.whisper.processing";

    enum ErrorCode {
        modelNotDownloaded = 1,
        runtimeInitializationFailed = 2,
        unsupportedLanguage = 15,
        // End a load internally; subscribers see runtimeInitializationFailed.
        loadTimedOut = 14,
        loadEndedWithoutOutcome = 15,
    };

    static constexpr double kChunkDurationSeconds = 2.0;
    static constexpr double kStopTailSeconds = 0.2;
    static constexpr double kLoadTimeoutSeconds = 120.0;
    static constexpr std::size_t kMinProcessingWindowSamples = 16000;
    static constexpr std::size_t kMaxRealtimeWindowSamples = 256000;

    // Starts loading a downloaded model at once, so the first dictation does not wait for it.
    explicit WhisperEngine(std::optional<QString> modelId, WhisperEngineEnvironment environment = {});
    ~WhisperEngine() override;

    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    EngineType engineType() const override { return EngineType::whisper; }
    Publisher<TranscriptionResult>& transcriptionPublisher() override;
    Publisher<Error>& errorPublisher() override;
    bool isTranscribing() const override;
    // The hints become the decoding prompt: Whisper reads them as text said just before.
    bool supportsContextualHints() const override { return true; }
    std::optional<AudioFormat> preferredAudioFormat() const override { return AudioFormat::floatMono(16000.0); }

    void start(Publisher<AudioBuffer>& audio) override;
    void stop() override;
    void setLanguage(const QString& languageIdentifier) override;
    void setContextualStrings(const QStringList& strings) override;
    bool isAvailable() override;
    bool isFinishing() const override;
    bool isPreparing() const override { return isModelLoading(); }
    std::optional<QString> preparationFailure() const override { return modelLoadErrorMessage(); }

    // Load state (main thread).
    bool isModelLoaded() const;
    bool isModelLoading() const;
    std::optional<QString> modelLoadErrorMessage() const;
    // The Whisper language code the next decode uses.
    QString language() const;
    // The prompt tokens the next decode uses: the contextual strings as the loaded model's
    // tokens (empty while no model is loaded).
    std::vector<int> promptTokens() const;

    // The decoding options of every decode, for the given language code.
    static whisper::DecodingOptions decodingOptions(const std::string& language);
    // The pipeline configuration for a model folder.
    static whisper::PipelineConfiguration pipelineConfiguration(const QString& folder);
    // 0.5 without segments, else the mean of the segments' average log-probabilities / 5 + 1,
    // clamped to 0...1.
    static float confidence(const std::vector<whisper::Segment>& segments);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace murmo
