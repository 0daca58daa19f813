#include "ui/setup/OnboardingDictationSession.h"

#include "app/cleanup/SafetySensitiveText.h"
#include "app/cleanup/TextCleanupManager.h"
#include "app/hotkeys/HotkeyFormat.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "ui/setup/SetupTexts.h"

#include <utility>

namespace murmo {
OnboardingDictationSession::OnboardingDictationSession(Dependencies d, QObject* parent)
    : QObject(parent),
      main_(d.main),
      settings_(d.settings),
      permissions_(d.permissions),
      capture_(d.capture),
      makeSpeech_(std::move(d.makeSpeech)),
      makeTidying_(std::move(d.makeTidying))
{
}

OnboardingDictationSession::~OnboardingDictationSession()
{
    releaseManagers();
}

void OnboardingDictationSession::post(std::function<void()> fn)
{
    std::weak_ptr<int> alive = alive_;
    main_.post([alive, fn = std::move(fn)] {
        if (alive.lock())
            fn();
    });
}

void OnboardingDictationSession::toggleRecording()
{
    if (isRecording_ || isPreparing_) {
        stopRecording();
        return;
    }
    post([this] { startRecording(); });
}

void OnboardingDictationSession::startRecording()
{
    if (isRecording_ || isFinishing_)
        return;
    beginRecording();
}

void OnboardingDictationSession::beginRecording()
{
    if (isRecording_ || isFinishing_)
        return;
    const PermissionState microphone = permissions_.checkMicrophonePermission();
    const PermissionState speech = permissions_.checkSpeechRecognitionPermission();
    if (microphone != PermissionState::granted) {
        errorMessage_ = setuptexts::microphoneStillNeeded();
        emit changed();
        return;
    }
    if (speech != PermissionState::granted) {
        errorMessage_ = setuptexts::speechStillNeeded();
        emit changed();
        return;
    }
    prepareSpeechManager();
    if (!speech_) {
        errorMessage_ = setuptexts::couldNotStartRecognition();
        emit changed();
        return;
    }
    // A take begun while a Whisper model loads would show nothing until it has loaded: the take
    // waits for the model instead, saying so, and starts by itself.
    if (speech_->isPreparing()) {
        waitForEngine();
        return;
    }
    enginePoll_.cancel();
    isPreparing_ = false;
    pendingFallbackFinish_.cancel();

    displayedTranscript_.clear();
    latestRecognizedText_.clear();
    errorMessage_.reset();
    hasCompletedDemo_ = false;
    isFinishing_ = false;
    isCleaning_ = false;
    isHandlingFinalResult_ = false;
    statusMessage_ = setuptexts::listening();
    emit changed();

    if (!capture_.startCapture()) {
        errorMessage_ = setuptexts::couldNotStartMicrophone();
        statusMessage_.clear();
        emit changed();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    speech_->startTranscription(capture_.audioBufferPublisher(), [this, alive](const FinalText& final) {
        if (!alive.lock())
            return;
        post([this, text = final.text] { handleFinalTranscription(text); });
    });
    if (speech_->isTranscribing()) {
        isRecording_ = true;
        emit changed();
        return;
    }
    capture_.stopCapture();
    statusMessage_.clear();
    emit changed();
    // The engine's refusal reaches the speech manager a turn of the main loop later, as the
    // engine reports it; its reason is read once it is there.
    post([this] {
        if (isRecording_ || isPreparing_ || errorMessage_)
            return;
        const std::optional<QString> reason = speech_ ? speech_->lastError() : std::nullopt;
        errorMessage_ = reason && !reason->isEmpty() ? *reason : setuptexts::couldNotStartTranscription();
        emit changed();
    });
}

void OnboardingDictationSession::waitForEngine()
{
    if (isPreparing_)
        return;
    isPreparing_ = true;
    errorMessage_.reset();
    statusMessage_ = setuptexts::preparingEngine();
    emit changed();
    enginePoll_ = main_.startTimer(seconds(enginePollInterval), [this] { checkEngine(); });
}

void OnboardingDictationSession::checkEngine()
{
    if (!speech_) {
        stopWaitingForEngine(setuptexts::couldNotStartRecognition());
        return;
    }
    if (speech_->isPreparing())
        return;
    if (const std::optional<QString> failure = speech_->preparationFailure()) {
        stopWaitingForEngine(failure);
        return;
    }
    enginePoll_.cancel();
    isPreparing_ = false;
    beginRecording();
}

void OnboardingDictationSession::stopWaitingForEngine(const std::optional<QString>& reason)
{
    if (!isPreparing_)
        return;
    enginePoll_.cancel();
    isPreparing_ = false;
    errorMessage_ = reason;
    statusMessage_.clear();
    emit changed();
}

void OnboardingDictationSession::prepareSpeechManager()
{
    if (speech_ || !makeSpeech_)
        return;
    speech_ = makeSpeech_();
    if (!speech_)
        return;
    std::weak_ptr<int> alive = alive_;
    results_ = speech_->transcriptionPublisher().subscribe(main_, [this, alive](const TranscriptionResult& result) {
        if (alive.lock())
            handleTranscriptionResult(result);
    });
}

void OnboardingDictationSession::handleTranscriptionResult(const TranscriptionResult& result)
{
    if ((!isRecording_ && !isFinishing_) || isHandlingFinalResult_)
        return;
    const QString trimmed = result.text.trimmed();
    if (!trimmed.isEmpty())
        latestRecognizedText_ = trimmed;
}

void OnboardingDictationSession::stopRecording()
{
    // Stopped before the engine was ready: nothing was recorded.
    if (isPreparing_) {
        stopWaitingForEngine(setuptexts::stillPreparing());
        return;
    }
    if (!isRecording_)
        return;
    isRecording_ = false;
    isFinishing_ = true;
    statusMessage_ = setuptexts::finishing();
    emit changed();
    if (speech_)
        speech_->stopTranscription();
    capture_.stopCapture();
    scheduleFallbackFinish();
}

void OnboardingDictationSession::scheduleFallbackFinish()
{
    std::weak_ptr<int> alive = alive_;
    pendingFallbackFinish_ = main_.postAfter(seconds(fallbackFinishDelay), [this, alive] {
        if (!alive.lock())
            return;
        // A recognizer still working through the take (a busy machine) delivers its text itself;
        // ending the take now would show a cut-off text, or none, for a sentence that was spoken.
        if (speech_ && speech_->isFinishing())
            return scheduleFallbackFinish();
        // A recognizer that has only just finished has its final on the way through the main
        // queue (to the speech manager, then to this session): the fallback comes behind it.
        post([this] { post([this] { handleFinalTranscription(latestRecognizedText_); }); });
    });
}

void OnboardingDictationSession::handleFinalTranscription(const QString& text)
{
    if (isHandlingFinalResult_)
        return;
    isHandlingFinalResult_ = true;
    pendingFallbackFinish_.cancel();
    isRecording_ = false;
    isFinishing_ = false;
    capture_.stopCapture();

    QString candidate = text.trimmed();
    if (candidate.isEmpty())
        candidate = latestRecognizedText_.trimmed();
    if (candidate.isEmpty()) {
        isHandlingFinalResult_ = false;
        errorMessage_ = setuptexts::nothingCaptured();
        statusMessage_.clear();
        emit changed();
        return;
    }
    errorMessage_.reset();
    statusMessage_ = setuptexts::polishing();
    isCleaning_ = true;
    emit changed();
    cleanUpTranscript(candidate, [this](const QString& cleaned) { finishCleaning(cleaned); });
}

void OnboardingDictationSession::finishCleaning(const QString& cleaned)
{
    displayedTranscript_ = cleaned;
    isCleaning_ = false;
    hasCompletedDemo_ = true;
    statusMessage_ = setuptexts::readyAnywhere();
    isHandlingFinalResult_ = false;
    emit changed();
}

void OnboardingDictationSession::cleanUpTranscript(const QString& text, std::function<void(const QString&)> done)
{
    const EngineType engine = speech_ ? speech_->activeEngineType() : EngineType::appleSpeechAnalyzer;
    const QString language = RecognitionLanguageCatalog::selectedLanguageIdentifier(engine, settings_);
    const bool useModel = engine != EngineType::whisper && settings_.boolDefaultingToTrue(settings_keys::enableAICleanup.key())
        && !isSafetySensitive(text);
    if (useModel && !tidying_ && makeTidying_)
        tidying_ = makeTidying_();
    if (!useModel || !tidying_) {
        // The rule-based cleanup answers at once, but the take still finishes on a later turn,
        // as it does after the language model.
        const QString cleaned = TextCleanupManager::fallbackCleanup(text, language);
        post([done = std::move(done), cleaned] { done(cleaned); });
        return;
    }
    std::weak_ptr<int> alive = alive_;
    tidying_->cleanUp(text, language, [alive, text, language, done = std::move(done)](const ModelReply& reply) {
        if (!alive.lock())
            return;
        done(reply.text ? *reply.text : TextCleanupManager::fallbackCleanup(text, language));
    });
}

void OnboardingDictationSession::cancel()
{
    pendingFallbackFinish_.cancel();
    enginePoll_.cancel();
    isPreparing_ = false;
    isHandlingFinalResult_ = false;
    if (isRecording_ || isFinishing_) {
        if (speech_)
            speech_->stopTranscription();
        capture_.stopCapture();
    }
    isRecording_ = false;
    isFinishing_ = false;
    isCleaning_ = false;
    isHoldingFn_ = false;
    statusMessage_.clear();
    emit changed();
}

void OnboardingDictationSession::skipDemo()
{
    cancel();
    errorMessage_.reset();
    displayedTranscript_.clear();
    statusMessage_.clear();
    hasCompletedDemo_ = true;
    emit changed();
}

void OnboardingDictationSession::releaseManagers()
{
    const bool running = isRecording_ || isFinishing_;
    pendingFallbackFinish_.cancel();
    enginePoll_.cancel();
    isPreparing_ = false;
    if (running) {
        if (speech_)
            speech_->stopTranscription();
        capture_.stopCapture();
    }
    isRecording_ = false;
    isFinishing_ = false;
    isHoldingFn_ = false;
    results_.cancel();
    speech_.reset();
    tidying_.reset();
    // Nothing that was queued for the released managers runs any more.
    alive_ = std::make_shared<int>(0);
}

void OnboardingDictationSession::handleFlagsChanged(std::uint32_t flags)
{
    if (!settings_.boolean(settings_keys::fnKeyEnabled))
        return;
    const bool fnDown = flags & ModifierFlags::function;
    const bool controlDown = flags & ModifierFlags::control;
    const QString mode = settings_.string(settings_keys::fnKeyMode);
    if (mode == QLatin1String("hold")) {
        if (fnDown) {
            if (isHoldingFn_)
                return;
            isHoldingFn_ = true;
            const std::uint64_t press = ++fnPress_;
            // A release that comes before this start has run withdraws it: a short tap never
            // leaves the microphone on.
            post([this, press] {
                if (isHoldingFn_ && press == fnPress_)
                    startRecording();
            });
        } else if (isHoldingFn_) {
            isHoldingFn_ = false;
            stopRecording();
        }
        return;
    }
    if (fnDown && controlDown) {
        if (isHoldingFn_)
            return;
        isHoldingFn_ = true;
        toggleRecording();
    } else {
        isHoldingFn_ = false;
    }
}

}  // namespace murmo
