#include "speech/EngineFactory.h"

#include "speech/AppleSpeechAnalyzerEngine.h"
#include "speech/AppleSpeechEngine.h"
#include "speech/WhisperEngine.h"

#include "core/QtScheduler.h"

namespace murmo {

EngineQueues::EngineQueues()
    : analyzerBuffers_(std::make_unique<SerialQueue>("com.murmo.speechanalyzer.buffer")),
      analyzerSessions_(std::make_unique<SerialQueue>("com.murmo.speechanalyzer.session")),
      whisperProcessing_(std::make_unique<SerialQueue>(WhisperEngine::kProcessingQueueLabel)),
      whisperLoads_(std::make_unique<SerialQueue>("com.murmo.whisper.load")),
      whisperDecodes_(std::make_unique<SerialQueue>("com.murmo.whisper.decode"))
{
}

EngineQueues::~EngineQueues() = default;

EngineSchedulers EngineQueues::schedulers() const
{
    return EngineSchedulers{analyzerBuffers_.get(), analyzerSessions_.get(), whisperProcessing_.get(),
                            whisperLoads_.get(), whisperDecodes_.get()};
}

namespace {

WhisperEngineEnvironment::JobRunner runOn(Scheduler* scheduler)
{
    return [scheduler](WhisperEngineEnvironment::Job job) { scheduler->post(std::move(job)); };
}

}  // namespace

EngineFactory::EngineFactory(EngineEnvironment environment) : environment_(std::move(environment)) {}

std::unique_ptr<SpeechRecognitionEngine> EngineFactory::makeEngine(EngineType type,
                                                                   const std::optional<QString>& modelId) const
{
    switch (type) {
    case EngineType::appleSpeech:
        return std::make_unique<AppleSpeechEngine>(*environment_.main, *environment_.settings, environment_.platform);
    case EngineType::appleSpeechAnalyzer:
        return std::make_unique<AppleSpeechAnalyzerEngine>(*environment_.main, *environment_.settings,
                                                           environment_.platform, *environment_.queues.analyzerBuffers,
                                                           *environment_.queues.analyzerSessions);
    case EngineType::whisper:
        if (environment_.makeWhisperEngine)
            return environment_.makeWhisperEngine(modelId);
        return std::make_unique<WhisperEngine>(modelId, whisperEnvironment(environment_));
    }
    return nullptr;
}

WhisperEngineEnvironment EngineFactory::whisperEnvironment(const EngineEnvironment& environment)
{
    WhisperEngineEnvironment whisper;
    whisper.main = environment.main;
    whisper.processing = environment.queues.whisperProcessing;
    whisper.runLoad = runOn(environment.queues.whisperLoads);
    whisper.runDecode = runOn(environment.queues.whisperDecodes);
    whisper.settings = environment.settings;
    whisper.isModelDownloaded = environment.isModelDownloaded;
    whisper.modelFolder = environment.modelFolder;
    return whisper;
}

UnavailableEngine::UnavailableEngine(EngineType type, QString reason) : type_(type), reason_(std::move(reason)) {}

void UnavailableEngine::start(Publisher<AudioBuffer>&)
{
    errorSubject_.send(Error{QStringLiteral("EngineFactory"), 1, reason_});
}

}  // namespace murmo
