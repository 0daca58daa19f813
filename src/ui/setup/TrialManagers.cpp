#include "ui/setup/TrialManagers.h"

#include "app/cleanup/TextCleanupManager.h"
#include "app/session/SessionAdapters.h"
#include "speech/ScreenTextContextProvider.h"
#include "core/QtScheduler.h"
#include "platform/llm/LanguageModel.h"
#include "speech/EngineFactory.h"
#include "speech/SpeechManager.h"

namespace murmo {
namespace {

class OwnedTrialSpeech final : public SpeechControl {
public:
    OwnedTrialSpeech(Scheduler& main, SettingsStore& settings, NotificationCenter& notifications,
                     std::unique_ptr<ScreenTextContextProvider> visualContext, EngineEnvironment engines)
        : visualContext_(std::move(visualContext)),
          converter_(std::make_unique<SerialQueue>("com.murmo.onboarding.audioconverter")),
          factory_(std::move(engines)),
          speech_(std::make_unique<SpeechManager>(SpeechManager::Dependencies{
              main, settings, notifications, *visualContext_, factory_.maker(), *converter_})),
          port_(*speech_)
    {
    }
    ~OwnedTrialSpeech() override
    {
        speech_->stopTranscription();
        // The manager goes before the queue that converts its audio.
        speech_.reset();
        converter_.reset();
    }

    bool isTranscribing() const override { return port_.isTranscribing(); }
    void startTranscription(Publisher<AudioBuffer>& buffers, FinalTextCallback done) override
    {
        port_.startTranscription(buffers, std::move(done));
    }
    void stopTranscription() override { port_.stopTranscription(); }
    EngineType activeEngineType() const override { return port_.activeEngineType(); }
    float confidence() const override { return port_.confidence(); }
    Publisher<TranscriptionResult>& transcriptionPublisher() override { return port_.transcriptionPublisher(); }
    std::optional<QString> lastError() const override { return port_.lastError(); }
    bool isPreparing() const override { return port_.isPreparing(); }
    std::optional<QString> preparationFailure() const override { return port_.preparationFailure(); }
    bool isFinishing() const override { return port_.isFinishing(); }

private:
    std::unique_ptr<ScreenTextContextProvider> visualContext_;
    std::unique_ptr<SerialQueue> converter_;
    EngineFactory factory_;
    std::unique_ptr<SpeechManager> speech_;
    SpeechManagerControl port_;
};

class OwnedTrialTidying final : public NoteTidying {
public:
    OwnedTrialTidying(Scheduler& main, SettingsStore& settings)
        : cleanup_(llm::createSystemLanguageModel(settings, main)), port_(cleanup_)
    {
    }
    void cleanUp(const QString& text, const QString& language, ReplyHandler done) override
    {
        port_.cleanUp(text, language, std::move(done));
    }
    QString fallbackCleanup(const QString& text, const QString& language) override
    {
        return port_.fallbackCleanup(text, language);
    }
    void generateTitle(const QString& text, const QString& language, ReplyHandler done) override
    {
        port_.generateTitle(text, language, std::move(done));
    }

private:
    TextCleanupManager cleanup_;
    TextCleanupTidying port_;
};

}  // namespace

std::unique_ptr<SpeechControl> makeTrialSpeech(Scheduler& main, SettingsStore& settings, NotificationCenter& notifications,
                                               std::unique_ptr<ScreenTextContextProvider> visualContext,
                                               EngineEnvironment engines)
{
    return std::make_unique<OwnedTrialSpeech>(main, settings, notifications, std::move(visualContext), std::move(engines));
}

std::unique_ptr<NoteTidying> makeTrialTidying(Scheduler& main, SettingsStore& settings)
{
    return std::make_unique<OwnedTrialTidying>(main, settings);
}

}  // namespace murmo
