#pragma once

#include "core/Outlet.h"
#include "core/Scheduler.h"
#include "core/ScopedScheduler.h"
#include "core/Subject.h"
#include "platform/speech/Pcm16kConverter.h"
#include "platform/speech/SpeechAnalyzer.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/SpeechRecognitionEngine.h"

#include <QStringList>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace murmo {

class SettingsStore;

// The default engine ("Built-in speech"): the built-in recognizer's speech analyzer behind the
// engine contract. Each start() opens one analysis session named by a fresh identifier; the
// session's audio is held (all of it) while it is set up, then converted to the analyzer's
// format and fed. What a session holds and feeds is its own, so a session started while the
// one before is still being set up leaves that one's audio alone. Results are time-ranged
// segments; every partial carries the joined text of all segments, and after stop() one final
// result carries the whole transcript (a stop during the set-up included: the set-up finishes
// and analyses what was held), with an empty text when nothing was recognised. Work queued for
// an older session does nothing once a newer one has started, but for its final: a session
// stopped while it is still analysed ends with its own final, before the newer one's.
//
// Contract operations run on `main`; buffers on the engine's buffer queue; the set-up on its
// session queue; results arrive on the analyzer's thread and are published on `main`.
class AppleSpeechAnalyzerEngine final : public SpeechRecognitionEngine {
public:
    static constexpr const char* logPrefix = "AppleSpeechAnalyzerEngine";
    static constexpr int maxContextualStrings = 100;
    enum ErrorCode { assetsUnavailableCode = 2 };

    struct TranscriptSegment {
        speechplatform::AnalyzerTimeRange range;
        QString text;
    };

    // `platform` is the built-in recognizer the application made; never null. The buffer and
    // session queues are the application's ("com.murmo.speechanalyzer.buffer" and
    // "com.murmo.speechanalyzer.session"), shared with the engines that came before and come
    // after this one; the engine fences its work on them, so once it is gone nothing it left
    // queued there touches it. All of them outlive the engine.
    AppleSpeechAnalyzerEngine(Scheduler& main, SettingsStore& settings,
                              std::shared_ptr<speechplatform::SpeechPlatform> platform, Scheduler& bufferQueue,
                              Scheduler& sessionQueue);
    ~AppleSpeechAnalyzerEngine() override;

    EngineType engineType() const override { return EngineType::appleSpeechAnalyzer; }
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
    // Every stopped session ends with its final (a failed one too), so the engine is finishing
    // from the stop until that final has gone out; sessions stopped before the running one count
    // too.
    bool isFinishing() const override;

    QString localeIdentifier() const { return localeIdentifier_; }
    QStringList contextualStrings() const;

    // The segment join: b follows a with one space, or directly when b begins with a closing
    // punctuation mark.
    static QString mergeTranscriptText(const QString& a, const QString& b);
    // Replaces the segments the range overlaps by a positive duration, keeps them ordered by
    // start, and gives the joined text.
    static QString upsertSegment(std::vector<TranscriptSegment>& segments, const QString& text,
                                 const speechplatform::AnalyzerTimeRange& range);
    static QString describeError(const Error& error);

private:
    struct Session;
    struct Link;

    void runSession(std::shared_ptr<Session> session);
    void prepareModel();
    void handleIncomingBuffer(const AudioBuffer& buffer, Session& session);
    std::optional<AudioBuffer> convertBuffer(const AudioBuffer& buffer, const AudioFormat& target, Session& session);
    void installInput(std::shared_ptr<Session> session, std::shared_ptr<speechplatform::SpeechAnalyzer> analyzer,
                      AudioFormat format);
    // These run on the set-up's and the analyzer's threads, which the engine does not own: they
    // touch only the session and reach the engine through the link, on the main scheduler.
    static void consumeResult(const Link& link, const std::shared_ptr<Session>& session,
                              const speechplatform::AnalyzerResult& result);
    static void sessionFinished(const Link& link, const std::shared_ptr<Session>& session,
                                const std::optional<Error>& error, std::optional<double> lastSampleSeconds);
    static void failSession(const Link& link, const std::shared_ptr<Session>& session, const Error& error);
    static void cancelledSession(const Link& link, const std::shared_ptr<Session>& session);
    static void publishPartial(const Link& link, const TranscriptionResult& result, std::uint64_t session);
    static void publishError(const Link& link, const Error& error, std::uint64_t session);
    static void log(const QString& message);
    void emitSessionFinal(const std::shared_ptr<Session>& session);
    void releaseFinals();
    void resetSession(const std::shared_ptr<Session>& session);

    Scheduler& main_;
    SettingsStore& settings_;
    std::shared_ptr<speechplatform::SpeechPlatform> platform_;
    // This engine's work on the shared queues; closed first when it goes.
    ScopedScheduler bufferQueue_;
    ScopedScheduler sessionQueue_;
    std::shared_ptr<AppleSpeechAnalyzerEngine*> self_;
    // Read from any thread; deferred work holds only this and does nothing once the engine is gone.
    const std::weak_ptr<AppleSpeechAnalyzerEngine*> weakSelf_;
    // Closed first when the engine goes: after that no thread reaches the main scheduler for it.
    const std::shared_ptr<Outlet> mainOutlet_;

    std::atomic<bool> isTranscribing_{false};
    Subject<TranscriptionResult> transcriptionSubject_;
    Subject<Error> errorSubject_;
    QString localeIdentifier_;
    mutable std::mutex contextMutex_;
    QStringList contextualStrings_;
    std::shared_ptr<speechplatform::SpeechAnalyzer> analyzer_;  // under contextMutex_
    std::atomic<std::uint64_t> sessionID_{0};
    std::shared_ptr<Session> session_;
    // Sessions an analyzer may still be analysing; told the input has ended if the engine goes.
    std::vector<std::weak_ptr<Session>> openSessions_;
    Subscription audioBufferSubscription_;
    // Sessions whose final result is not out yet, oldest first. Each analyses on a thread of its
    // own, so a short session stopped after a long one can be done first; finals go out in the
    // order the sessions started, so whoever counts them (the speech manager) gives each its own
    // dictation.
    std::deque<std::shared_ptr<Session>> unfinished_;
};

}  // namespace murmo
