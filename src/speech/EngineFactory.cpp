#include "speech/EngineFactory.h"

#include "speech/AppleSpeechAnalyzerEngine.h"
#include "speech/AppleSpeechEngine.h"
#include "speech/WhisperEngine.h"

namespace murmo {

EngineFactory::EngineFactory(EngineEnvironment environment) : environment_(std::move(environment)) {}

std::unique_ptr<SpeechRecognitionEngine> EngineFactory::makeEngine(EngineType type,
                                                                   const std::optional<QString>& modelId) const
{
    switch (type) {
    case EngineType::appleSpeech:
        return std::make_unique<AppleSpeechEngine>(*environment_.main, *environment_.settings, environment_.platform);
    case EngineType::appleSpeechAnalyzer:
        return std::make_unique<AppleSpeechAnalyzerEngine>(*environment_.main, *environment_.settings,
                                                           environment_.platform);
    case EngineType::whisper:
        if (environment_.makeWhisperEngine)
            return environment_.makeWhisperEngine(modelId);
        {
            WhisperEngineEnvironment whisper;
            whisper.main = environment_.main;
            whisper.settings = environment_.settings;
            whisper.isModelDownloaded = environment_.isModelDownloaded;
            whisper.modelFolder = environment_.modelFolder;
            return std::make_unique<WhisperEngine>(modelId, std::move(whisper));
        }
    }
    return nullptr;
}

UnavailableEngine::UnavailableEngine(EngineType type, QString reason) : type_(type), reason_(std::move(reason)) {}

void UnavailableEngine::start(Publisher<AudioBuffer>&)
{
    errorSubject_.send(Error{QStringLiteral("EngineFactory"), 1, reason_});
}

}  // namespace murmo
