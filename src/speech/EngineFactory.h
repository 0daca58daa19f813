#pragma once

#include "platform/speech/SpeechPlatform.h"
#include "speech/types/EngineType.h"
#include "speech/SpeechRecognitionEngine.h"
#include "speech/WhisperEngine.h"

#include <functional>
#include <memory>
#include <optional>

namespace murmo {

class Scheduler;
class SerialQueue;
class SettingsStore;

// Where the engines work besides the main thread: queues made once by the application and
// shared by every engine it makes, the first-run trial's included. Each engine fences its own
// work on them, so what a replaced engine left queued does nothing. All outlive the engines.
struct EngineSchedulers {
    Scheduler* analyzerBuffers = nullptr;    // the speech analyzer's audio
    Scheduler* analyzerSessions = nullptr;   // the speech analyzer's session set-up and model loads
    Scheduler* whisperProcessing = nullptr;  // Whisper dictations' samples and decode timing
    Scheduler* whisperLoads = nullptr;       // Whisper model loads, one at a time
    Scheduler* whisperDecodes = nullptr;     // Whisper decodes, one at a time
};

// The application's engine queues, one labelled thread each. Destroying them waits for the item
// each one runs (a model load cannot be interrupted), so they go after every engine.
class EngineQueues {
public:
    EngineQueues();
    ~EngineQueues();
    EngineQueues(const EngineQueues&) = delete;
    EngineQueues& operator=(const EngineQueues&) = delete;

    EngineSchedulers schedulers() const;

private:
    std::unique_ptr<SerialQueue> analyzerBuffers_;
    std::unique_ptr<SerialQueue> analyzerSessions_;
    std::unique_ptr<SerialQueue> whisperProcessing_;
    std::unique_ptr<SerialQueue> whisperLoads_;
    std::unique_ptr<SerialQueue> whisperDecodes_;
};

// What the engines are built with, all made by the application: the main scheduler, the
// engine queues, the settings, the built-in recognizer and the Whisper model store. `makeWhisperEngine`, when set,
// makes the Whisper engine in place of the factory's own (tests, tools with a model folder of
// their own).
struct EngineEnvironment {
    Scheduler* main = nullptr;
    EngineSchedulers queues;
    SettingsStore* settings = nullptr;
    std::shared_ptr<speechplatform::SpeechPlatform> platform;
    std::function<std::unique_ptr<SpeechRecognitionEngine>(const std::optional<QString>& modelId)> makeWhisperEngine;
    // Where the Whisper models are (the application's ModelManager).
    std::function<bool(const QString& modelId)> isModelDownloaded;
    std::function<QString(const QString& modelId)> modelFolder;
};

// Makes a new engine for an engine type. It checks no availability; the caller does.
class EngineFactory {
public:
    explicit EngineFactory(EngineEnvironment environment);

    // The model identifier is used only for Whisper (absent or empty: the engine is not available).
    std::unique_ptr<SpeechRecognitionEngine> makeEngine(EngineType type,
                                                        const std::optional<QString>& modelId = std::nullopt) const;

    const EngineEnvironment& environment() const { return environment_; }

    // What a Whisper engine made in this environment works with (for a `makeWhisperEngine` that
    // changes only where the model comes from).
    static WhisperEngineEnvironment whisperEnvironment(const EngineEnvironment& environment);

    // makeEngine as a function, for the speech manager.
    std::function<std::unique_ptr<SpeechRecognitionEngine>(EngineType, const std::optional<QString>&)> maker() const
    {
        return [factory = *this](EngineType type, const std::optional<QString>& modelId) {
            return factory.makeEngine(type, modelId);
        };
    }

private:
    EngineEnvironment environment_;
};

// Stands in for an engine this build cannot make: never available; start() reports why.
class UnavailableEngine final : public SpeechRecognitionEngine {
public:
    UnavailableEngine(EngineType type, QString reason);

    EngineType engineType() const override { return type_; }
    Publisher<TranscriptionResult>& transcriptionPublisher() override { return transcriptionSubject_; }
    Publisher<Error>& errorPublisher() override { return errorSubject_; }
    bool isTranscribing() const override { return false; }
    bool supportsContextualHints() const override { return false; }
    std::optional<AudioFormat> preferredAudioFormat() const override { return std::nullopt; }
    void start(Publisher<AudioBuffer>& audio) override;
    void stop() override {}
    void setLanguage(const QString&) override {}
    void setContextualStrings(const QStringList&) override {}
    bool isAvailable() override { return false; }

private:
    EngineType type_;
    QString reason_;
    Subject<TranscriptionResult> transcriptionSubject_;
    Subject<Error> errorSubject_;
};

}  // namespace murmo
