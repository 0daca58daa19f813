#pragma once

#include "core/AudioBuffer.h"
#include "core/Error.h"
#include "core/Scheduler.h"
#include "core/Subject.h"
#include "speech/types/EngineType.h"
#include "speech/SpeechRecognitionEngine.h"
#include "speech/TranscriptionResult.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {

class AudioConverter;
class AudioHold;
class NotificationCenter;
class ScreenTextContextProvider;
class SerialQueue;
class SettingsStore;

// Owns the one recognition engine in use and stands between it and the rest of the
// application: chooses it from the settings, falls back to the built-in recognizer whenever
// the chosen engine is not ready, feeds it the microphone (converting on its own queue when
// the engine wants another format), and turns its results and errors into published state, a
// result stream and a final-text callback. It also keeps the screen-text capture running
// exactly while its hints can be used. Lives on the main thread.
class SpeechManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString transcribedText READ transcribedText NOTIFY transcribedTextChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(float confidence READ confidence NOTIFY confidenceChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString activeEngineType READ activeEngineTypeRawValue NOTIFY activeEngineTypeChanged)
    Q_PROPERTY(QString standInReason READ standInReason NOTIFY standInReasonChanged)

public:
    using FinalTextCallback = std::function<void(const FinalText& final)>;
    // Makes the engine for a type and an optional Whisper model identifier; never null.
    using EngineMaker =
        std::function<std::unique_ptr<SpeechRecognitionEngine>(EngineType type, const std::optional<QString>& modelId)>;

    struct Dependencies {
        Scheduler& mainScheduler;
        SettingsStore& settings;
        NotificationCenter& notifications;
        ScreenTextContextProvider& visualContext;
        EngineMaker makeEngine;
        // Where capture buffers are converted (the application's "com.murmo.audioconverter"
        // queue). Must outlive the manager.
        Scheduler& converterScheduler;
    };

    explicit SpeechManager(Dependencies dependencies, QObject* parent = nullptr);
    ~SpeechManager() override;

    // Published state.
    QString transcribedText() const { return transcribedText_; }
    bool isTranscribing() const { return isTranscribing_; }
    float confidence() const { return confidence_; }
    std::optional<QString> lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    EngineType activeEngineType() const { return activeEngineType_; }
    QString activeEngineTypeRawValue() const { return engine_type::rawValue(activeEngineType_); }
    SpeechRecognitionEngine& currentEngine() const { return *currentEngine_; }
    // While the built-in recognizer stands in for the engine the user chose (its model is not
    // there), the sentence saying so and why; empty while the chosen engine dictates.
    QString standInReason() const { return standInReason_.elsewhere; }
    // The same, worded for the Models pane that shows it: under the engines, above the models.
    QString standInReasonOnModelsPane() const { return standInReason_.onModelsPane; }
    // The engine in use gets ready (a Whisper model loading): a dictation started now is held
    // and recognised once it is ready.
    bool isPreparing() const { return currentEngine_ && currentEngine_->isPreparing(); }
    // Why the engine in use could not get ready; nothing when it is ready or preparing.
    std::optional<QString> preparationFailure() const
    {
        return currentEngine_ ? currentEngine_->preparationFailure() : std::nullopt;
    }
    // The dictation stopped last still waits for its final text, and the engine says it is
    // working through that dictation's audio: the text will come, however slowly.
    bool isFinishing() const;

    // Every result taken from the current engine, partial and final, delivered on the
    // subscriber's scheduler.
    Publisher<TranscriptionResult>& transcriptionPublisher() { return transcriptionResultSubject_; }

    // Replaces the engine (the built-in recognizer stands in when the requested one is not
    // ready) and stores the choice.
    void switchEngine(EngineType type, const std::optional<QString>& modelId);
    // Starts a dictation fed by the capture stream; `onFinalText` receives its final text on
    // the main thread. Does nothing while a dictation runs.
    void startTranscription(Publisher<AudioBuffer>& captureBuffers, FinalTextCallback onFinalText);
    // Ends the dictation; its final text follows through the callback. Does nothing when idle.
    void stopTranscription();
    // Applies a recognition language to the active engine (ending a running dictation first).
    void setLanguage(const QString& localeIdentifier);

    // Converts one capture buffer to `target`, reusing the converter while the formats stay
    // the same. Runs on the converter queue only (or, in tests, on the thread that owns it).
    std::optional<AudioBuffer> convertBuffer(const AudioBuffer& buffer, const AudioFormat& target);

signals:
    void transcribedTextChanged();
    void isTranscribingChanged();
    void confidenceChanged();
    void lastErrorChanged();
    void activeEngineTypeChanged();
    void standInReasonChanged();

private:
    // Notification and settings observers, registered by the constructor: the notifications
    // and the settings store are the way in.
    void handleLanguageChange(const QVariantMap& userInfo);
    void handleEngineChange(const QVariantMap& userInfo);
    void handleModelDownloadCompleted(const QVariantMap& userInfo);
    void handleUserDefaultsChanged();

    void refreshVisualContext();
    void applySelectedLanguage();

    // What the engine was fed of a dictation it holds while it gets ready, kept until it is.
    struct HeldAudio;

    // One dictation from its start: the callback it was started with and the latest text it
    // produced that was not yet handed on.
    struct Session {
        // Declared, not implicit: clang cannot tell that a nested type with member initialisers
        // is default-constructible while the enclosing class is still being defined, and then
        // refuses optional<Session>::emplace().
        Session() {}
        std::uint64_t id = 0;
        FinalTextCallback callback;
        // What the dictation runs on, told with its text.
        EngineType engine = EngineType::appleSpeechAnalyzer;
        std::optional<QString> model;
        QString pendingText;
        bool awaitingFinal = false;  // stopped, final text not yet in
        bool handedOver = false;     // a flush delivered its text: a later final is a repeat
        // The callback was told the session's end (its text, or an empty text when nothing came),
        // or the session never started: only a text that still comes is handed on after this.
        bool ended = false;
        DelayedWork flush;
        // Started while the engine got ready: the audio it was fed, in case another engine has to
        // recognise it after all (the preparation failed, or the engine was replaced).
        std::shared_ptr<HeldAudio> held;
        // That audio as given to the engine that took the dictation over.
        std::shared_ptr<AudioHold> replay;
    };
    struct ConversionState;

    void installEngine(std::unique_ptr<SpeechRecognitionEngine> engine, EngineType type);
    void bindEngine();
    void bindVisualContext();
    void scheduleStopFlush(std::uint64_t sessionId, double delaySeconds);
    Session* sessionWithId(std::uint64_t id);
    DelayedWork flushSoon(std::uint64_t sessionId);
    QString pendingTextOf(const Session& session) const;
    void flushPendingTranscription(Session& session);
    // The callback a final result of the session goes to: none when the session already ended
    // with its text (a repeat), or ended empty and this final is empty too.
    static FinalTextCallback takeFinal(Session& session, const QString& text);
    static FinalText finalOf(const Session& session, const QString& text);
    // The engine that would have sent their finals is being replaced: sessions still waiting
    // for one end with what they have.
    void endSessionsWithoutTheirEngine();
    // Dictations held by an engine that got ready since: their copies are no longer needed.
    void forgetHeldAudioOnceReady();
    // The engine could not get ready and dropped the dictations it held: the built-in recognizer
    // stands in and recognises them.
    void takeOverHeldDictationsIfPreparationFailed();
    // Gives the dictations held by the engine just replaced to the engine now in use, oldest first.
    void replayHeldSessions();
    std::optional<QString> modelOfActiveEngine() const;
    void handleTranscriptionResult(const TranscriptionResult& result);
    void handleEngineError(const Error& error);
    void endSessionIfEngineStopped();
    void retirePreviousSessions();
    void drainAudioFeed();
    QString selectedLanguage(EngineType type) const;
    void storeSelectedLanguage(const QString& identifier, EngineType type);

    void setTranscribedText(const QString& text);
    void setIsTranscribing(bool value);
    void setConfidence(float value);
    void setLastError(const std::optional<QString>& value);
    // Why the built-in recognizer stands in: in general, and in the words of the Models pane.
    struct StandInReason {
        QString elsewhere;
        QString onModelsPane;
        bool operator==(const StandInReason&) const = default;
    };
    // Why the built-in recognizer takes the dictations of `chosen`; none: it does not.
    void setStandInReason(std::optional<EngineType> chosen, const std::optional<QString>& modelId = {},
                          const QString& language = {});
    void setStandInReason(const StandInReason& value);
    void setActiveEngineType(EngineType type);

    Scheduler& main_;
    SettingsStore& settings_;
    NotificationCenter& notifications_;
    ScreenTextContextProvider& visualContext_;
    EngineMaker makeEngine_;
    Scheduler* converterQueue_;

    QString transcribedText_;
    bool isTranscribing_ = false;
    float confidence_ = 0.0f;
    std::optional<QString> lastError_;
    StandInReason standInReason_;
    EngineType activeEngineType_ = EngineType::appleSpeech;
    std::unique_ptr<SpeechRecognitionEngine> currentEngine_;

    Subject<TranscriptionResult> transcriptionResultSubject_;
    std::vector<Subscription> engineSubscriptions_;
    std::vector<Subscription> visualContextSubscriptions_;
    DelayedWork initialVisualContextDelivery_;

    // The dictation started last, and those stopped before it while they still await their final
    // texts, oldest first (their results must not be taken for the new dictation's). Engines end
    // their sessions in the order they started, so the first final that comes is the oldest's.
    std::optional<Session> session_;
    std::deque<Session> previousSessions_;
    std::uint64_t nextSessionId_ = 1;

    // The converter, shared with the converter queue; and the audio path of the dictation
    // whose engine wants converted buffers.
    std::shared_ptr<ConversionState> conversion_;
    struct AudioFeed;
    std::shared_ptr<AudioFeed> feed_;
    // The audio source of a replayed dictation that has ended: nothing more comes.
    Subject<AudioBuffer> noFurtherAudio_;
    Subscription captureSubscription_;
    void endAudioFeed();
};

}  // namespace murmo
