#pragma once

#include "core/Scheduler.h"
#include "core/Subject.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/SpeechRecognitionEngine.h"

#include <atomic>
#include <deque>
#include <memory>

namespace murmo {

class SettingsStore;

// The built-in fallback engine (shown as "Built-in speech"): the built-in recognizer's
// buffer-fed recognition behind the engine contract. It keeps its own running transcript so
// every result carries the whole session, and it ends a session with at most one final result:
// after stop() the recognizer has stopFinalizationTimeout to finish on its own, then it is told
// to finish (still running) or cancelled, and a cancellation or an error turns the transcript so
// far into the final result (an empty one when nothing was recognised); an error that is not a
// cancellation during the running session is published first. A session whose task ends
// without an answer (its request abandoned, or no task made) sends none: the speech manager
// hands over the text so far instead. A session may start while the one before still
// finishes: the older one's final still comes (before the newer one's), its partial results no
// longer do.
//
// Operations run on `main`; recognizer callbacks are moved there before they touch state.
class AppleSpeechEngine final : public SpeechRecognitionEngine {
public:
    static constexpr const char* typeName = "AppleSpeechEngine";
    static constexpr double stopFinalizationTimeout = 1.2;
    static constexpr int maxContextualStrings = 100;

    enum ErrorCode { notAuthorizedCode = 1, recognizerUnavailableCode = 2, languageUnsupportedCode = 3,
                     temporarilyUnavailableCode = 4 };

    // `platform` is the built-in recognizer the application made; never null.
    AppleSpeechEngine(Scheduler& main, SettingsStore& settings, std::shared_ptr<speechplatform::SpeechPlatform> platform);
    ~AppleSpeechEngine() override;

    EngineType engineType() const override { return EngineType::appleSpeech; }
    Publisher<TranscriptionResult>& transcriptionPublisher() override { return transcriptionSubject_; }
    Publisher<Error>& errorPublisher() override { return errorSubject_; }
    bool isTranscribing() const override { return isTranscribing_; }
    // The recognizer under this engine has no way to favour given words, so reading the screen
    // for it (a Tesseract pass every few seconds) would cost the machine and change nothing.
    bool supportsContextualHints() const override { return false; }
    std::optional<AudioFormat> preferredAudioFormat() const override { return std::nullopt; }

    void start(Publisher<AudioBuffer>& audio) override;
    void stop() override;
    void setLanguage(const QString& languageIdentifier) override;
    void setContextualStrings(const QStringList& strings) override;
    bool isAvailable() override;
    bool isFinishing() const override;

    // For diagnostics and tests.
    QString recognizerLocale() const;
    QStringList contextualStrings() const { return contextualStrings_; }
    bool isAuthorized() const { return isAuthorized_; }

private:
    void startRecognition(Publisher<AudioBuffer>& audio);
    void checkAuthorization();
    void handleRecognitionResult(std::uint64_t session, const std::optional<speechplatform::RecognitionResult>& result,
                                 const std::optional<Error>& error);
    void adoptRecognizer(std::shared_ptr<speechplatform::Recognizer> recognizer);
    QString unavailableMessage(const QString& general) const;
    void availabilityDidChange(bool available);
    void sendError(int code, const QString& message);
    std::weak_ptr<AppleSpeechEngine*> weakSelf() const { return self_; }

    Scheduler& main_;
    SettingsStore& settings_;
    std::shared_ptr<speechplatform::SpeechPlatform> platform_;
    std::shared_ptr<AppleSpeechEngine*> self_;

    bool isTranscribing_ = false;
    Subject<TranscriptionResult> transcriptionSubject_;
    Subject<Error> errorSubject_;
    std::shared_ptr<speechplatform::Recognizer> speechRecognizer_;
    // One session from its start until its final result is out. A session stopped while the
    // recognizer still works through its audio stays here after the next one starts, so its final
    // still reaches whoever waits for it; finals go out in the order the sessions started.
    struct Session {
        std::uint64_t number = 0;
        std::shared_ptr<speechplatform::RecognitionTask> task;
        // The recognizer's answers on their way to `main`: with the task's state they tell
        // whether anything of the session is still coming.
        std::shared_ptr<std::atomic<int>> answersInFlight = std::make_shared<std::atomic<int>>(0);
        QString text;
        float confidence = 1.0f;
        std::optional<double> segmentEndTime;
        bool stopRequested = false;
        std::optional<TranscriptionResult> final;  // waits here while an older session finishes
    };
    Session* sessionNumbered(std::uint64_t number);
    void endSession(Session& session, TranscriptionResult final);
    void releaseFinals();
    static bool willNotAnswer(const Session& session);

    std::shared_ptr<speechplatform::AudioBufferRecognitionRequest> recognitionRequest_;
    std::deque<Session> sessions_;  // oldest first; the running one, if any, last
    Subscription audioBufferSubscription_;
    bool isAuthorized_ = false;
    QStringList contextualStrings_;
    // Names the latest session; only its partial results are published.
    std::uint64_t sessionNumber_ = 0;
    bool wholeTranscript_ = false;
};

}  // namespace murmo
