#pragma once

#include "platform/speech/SpeechPlatform.h"
#include "speech/types/EngineType.h"
#include "speech/SpeechRecognitionEngine.h"

#include <functional>
#include <memory>
#include <optional>

namespace murmo {

class Scheduler;
class SettingsStore;

// What the engines are built with, all made by the application: the main scheduler, the
// settings, the built-in recognizer and the Whisper model store. `makeWhisperEngine`, when set,
// makes the Whisper engine in place of the factory's own (tests, tools with a model folder of
// their own).
struct EngineEnvironment {
    Scheduler* main = nullptr;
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
