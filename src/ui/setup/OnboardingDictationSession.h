#pragma once

#include "app/session/SessionPorts.h"
#include "core/Scheduler.h"
#include "core/Subject.h"
#include "speech/types/EngineType.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace murmo {

class SettingsStore;

// The trial dictation of the setup's last step: the user records the sample sentence, the chosen
// engine transcribes it, the text is tidied and shown. It runs apart from the dictation
// controller: it shares the permission checks and the microphone and makes its own speech manager
// (at the first take) and cleanup model (at the first language-model cleanup). A trial take is
// never inserted, saved, counted or announced by a cue. Main thread only.
class OnboardingDictationSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY changed)
    Q_PROPERTY(bool isFinishing READ isFinishing NOTIFY changed)
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY changed)
    Q_PROPERTY(QString displayedTranscript READ displayedTranscript NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasCompletedDemo READ hasCompletedDemo NOTIFY changed)

public:
    // How long after Stop the take ends with the latest recognized text when no final text came
    // and the recognizer is not still working on it (then it waits as long again).
    static constexpr double fallbackFinishDelay = 2.2;
    // How often a take waiting for its engine (a Whisper model loading) looks whether it is ready.
    static constexpr double enginePollInterval = 0.25;

    using SpeechFactory = std::function<std::unique_ptr<SpeechControl>()>;
    using TidyingFactory = std::function<std::unique_ptr<NoteTidying>()>;

    struct Dependencies {
        Scheduler& main;
        SettingsStore& settings;
        PermissionGate& permissions;
        CaptureControl& capture;
        // Makes the session's own speech manager (engine and model from the settings); may
        // return null when none can be made.
        SpeechFactory makeSpeech;
        // Makes the language-model cleanup; null or empty result: only the rule-based cleanup.
        TidyingFactory makeTidying;
    };

    explicit OnboardingDictationSession(Dependencies dependencies, QObject* parent = nullptr);
    ~OnboardingDictationSession() override;

    bool isRecording() const { return isRecording_; }
    // A take was asked for and waits for the engine to get ready; it starts by itself then.
    bool isPreparing() const { return isPreparing_; }
    bool isFinishing() const { return isFinishing_; }
    bool isCleaning() const { return isCleaning_; }
    QString displayedTranscript() const { return displayedTranscript_; }
    QString statusMessage() const { return statusMessage_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    QString errorText() const { return errorMessage_.value_or(QString()); }
    bool hasCompletedDemo() const { return hasCompletedDemo_; }
    bool isHoldingFn() const { return isHoldingFn_; }
    bool hasSpeechManager() const { return speech_ != nullptr; }

    Q_INVOKABLE void toggleRecording();
    // Asynchronous: the take begins on a later turn of the main loop.
    void startRecording();
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void skipDemo();
    // The held modifiers as the dictation-key monitors report them (ModifierFlags bits).
    void handleFlagsChanged(std::uint32_t modifierFlags);
    // Ends a take and lets go of the speech manager and the cleanup model, so the application's
    // own set-up that follows never meets a second recognizer holding a decoder or a microphone.
    void releaseManagers();

    // The final text of a take (the engine's, or the fallback's latest text); asynchronous.
    void handleFinalTranscription(const QString& text);
    void handleTranscriptionResult(const TranscriptionResult& result);

signals:
    void changed();

private:
    void beginRecording();
    // The take waits for the engine; it begins when the engine is ready, or shows why it cannot.
    void waitForEngine();
    void checkEngine();
    // Ends the wait for the engine without a take, with why.
    void stopWaitingForEngine(const std::optional<QString>& reason);
    void prepareSpeechManager();
    void scheduleFallbackFinish();
    void cleanUpTranscript(const QString& text, std::function<void(const QString&)> done);
    void finishCleaning(const QString& cleaned);
    void post(std::function<void()> fn);

    Scheduler& main_;
    SettingsStore& settings_;
    PermissionGate& permissions_;
    CaptureControl& capture_;
    SpeechFactory makeSpeech_;
    TidyingFactory makeTidying_;

    bool isRecording_ = false;
    bool isPreparing_ = false;
    DelayedWork enginePoll_;
    bool isFinishing_ = false;
    bool isCleaning_ = false;
    QString displayedTranscript_;
    QString statusMessage_;
    std::optional<QString> errorMessage_;
    bool hasCompletedDemo_ = false;

    std::unique_ptr<SpeechControl> speech_;
    std::unique_ptr<NoteTidying> tidying_;
    Subscription results_;
    DelayedWork pendingFallbackFinish_;
    QString latestRecognizedText_;
    bool isHoldingFn_ = false;
    // Each press of the dictation key in hold mode; a start it asked for runs only while that
    // same press is still held.
    std::uint64_t fnPress_ = 0;
    bool isHandlingFinalResult_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace murmo
