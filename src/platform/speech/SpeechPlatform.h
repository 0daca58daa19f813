#pragma once

// The built-in recognizer as the speech engines see it: authorization, the installed locales,
// a recognizer per locale, buffer-fed recognition requests and tasks with partial and final
// results. The pocketsphinx backend lives behind this; tests substitute their own.

#include "core/AudioBuffer.h"
#include "core/Error.h"
#include "platform/speech/SpeechAnalyzer.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace murmo::speechplatform {

// Errors the built-in recognizer reports itself. The cancellation is told apart from every
// other error so an engine can turn it into the end of a session.
QString errorDomain();
enum ErrorCode {
    modelLoadFailedCode = 1,
    audioConversionFailedCode = 2,
    cancelledCode = 301,
};
Error cancellationError();
bool isCancellation(const Error& error);

enum class AuthorizationStatus { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

// One recognized word: confidence in [0, 1], times in seconds from the start of the task's audio.
struct TranscriptionSegment {
    QString substring;
    float confidence = 1.0f;
    double timestamp = 0.0;
    double duration = 0.0;

    bool operator==(const TranscriptionSegment&) const = default;
};

struct Transcription {
    QString formattedString;
    std::vector<TranscriptionSegment> segments;
};

struct RecognitionResult {
    Transcription bestTranscription;
    bool isFinal = false;
};

enum class TaskHint { unspecified, dictation, search, confirmation };

// Audio for one recognition task, appended from any thread. The recognizer reads the options
// when the task starts; contextual strings may change at any time (this recognizer cannot use
// them, but keeps them). Dropping a request whose audio was never ended abandons its task.
class AudioBufferRecognitionRequest {
public:
    AudioBufferRecognitionRequest();
    ~AudioBufferRecognitionRequest();
    AudioBufferRecognitionRequest(const AudioBufferRecognitionRequest&) = delete;
    AudioBufferRecognitionRequest& operator=(const AudioBufferRecognitionRequest&) = delete;

    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = false;
    TaskHint taskHint = TaskHint::unspecified;
    bool addsPunctuation = false;

    void setContextualStrings(const QStringList& strings);
    QStringList contextualStrings() const;

    // Buffers appended after endAudio() are ignored.
    void append(const AudioBuffer& buffer);
    void endAudio();
    bool isAudioEnded() const;

    // The recognizer's side: the queue of audio shared with the task's worker.
    class Channel {
    public:
        struct Batch {
            std::vector<AudioBuffer> buffers;
            bool ended = false;      // no more audio will come
            bool abandoned = false;  // stop at once, deliver nothing
        };
        void push(const AudioBuffer& buffer);
        void end();
        void abandon();
        bool isEnded() const;
        bool isAbandoned() const;
        // Buffers waiting for the recognizer.
        std::vector<AudioBuffer> queued() const;
        // Waits until audio, the end or abandonment is there and takes what has arrived.
        Batch wait();

    private:
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<AudioBuffer> buffers_;
        bool ended_ = false;
        bool abandoned_ = false;
    };
    std::shared_ptr<Channel> channel() const { return channel_; }

private:
    mutable std::mutex mutex_;
    QStringList contextualStrings_;
    std::shared_ptr<Channel> channel_;
};

class RecognitionTask {
public:
    enum class State { starting = 0, running = 1, finishing = 2, canceling = 3, completed = 4 };
    virtual ~RecognitionTask() = default;
    virtual State state() const = 0;
    // Stop listening and deliver what was heard as the final result.
    virtual void finish() = 0;
    // Stop at once; the handler receives the cancellation error (unless the task had completed).
    virtual void cancel() = 0;
};

// Called any number of times on an arbitrary thread: a result, or an error that ends the task.
using RecognitionHandler =
    std::function<void(const std::optional<RecognitionResult>& result, const std::optional<Error>& error)>;

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // The locale's identifier in BCP 47 form ("en-US").
    virtual QString localeIdentifier() const = 0;
    virtual bool isAvailable() const = 0;
    // Why the recognizer became unavailable, as a sentence for the user, when it knows (a model
    // that failed to load); empty otherwise.
    virtual QString unavailableReason() const { return {}; }
    virtual bool supportsOnDeviceRecognition() const = 0;
    // Told on an arbitrary thread when availability changes.
    virtual void setAvailabilityHandler(std::function<void(bool available)> handler) = 0;
    // Loads what recognition needs ahead of the first task, in the background.
    virtual void prepare() {}
    // Whether every result holds the whole task's transcript (true here) or the recognizer may
    // start a fresh text after a pause, leaving the caller to join the pieces.
    virtual bool reportsWholeTranscript() const { return false; }
    virtual std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<AudioBufferRecognitionRequest> request,
                                                             RecognitionHandler handler) = 0;
};

class SpeechPlatform {
public:
    virtual ~SpeechPlatform() = default;
    virtual QString name() const = 0;
    // Empty when the recognizer can run; otherwise the sentence telling the user why not.
    virtual QString unavailableReason() const = 0;

    virtual AuthorizationStatus authorizationStatus() = 0;
    // The handler may run on any thread.
    virtual void requestAuthorization(std::function<void(AuthorizationStatus)> handler) = 0;
    // Locales with an installed model, in no particular order.
    virtual QStringList supportedLocales() = 0;
    // A recognizer for a supported locale (compared by exact identifier), else nullptr.
    virtual std::shared_ptr<Recognizer> makeRecognizer(const QString& localeIdentifier) = 0;

    // The speech analyzer on the same models.
    virtual bool isTranscriberAvailable() = 0;
    virtual QStringList transcriberSupportedLocales() = 0;
    // Locales whose model is on this machine (here every supported locale is installed).
    virtual QStringList transcriberInstalledLocales() = 0;
    // The supported locale that names the same language and region once the likely subtags
    // are filled in ("en" finds "en-US"), else nothing.
    virtual std::optional<QString> transcriberSupportedLocale(const QString& equivalentTo) = 0;
    // "installed" for a locale whose model is here, else "unsupported" (nothing can be
    // downloaded: a missing model is an unsupported locale).
    virtual QString transcriberAssetStatus(const QString& locale) = 0;
    // The format the analyzer takes (16 kHz mono 16-bit), or nothing for an unsupported locale.
    virtual std::optional<AudioFormat> analyzerAudioFormat(const QString& locale) = 0;
    virtual std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const QString& locale) = 0;
    // The microphone the next recognitions hear (its capture device id; empty when not known):
    // what the recognizer learns of the sound is kept per microphone.
    virtual void setMicrophone(const QString& uid) { (void)uid; }
    // Starts loading the locale's model in the background, so that a session opened later does
    // not wait for it. `done` hears, on an arbitrary thread, whether the model is ready.
    virtual void prepareAnalyzer(const QString& locale, std::function<void(bool ready)> done = {})
    {
        (void)locale;
        if (done)
            done(false);
    }
};

// The built-in recognizer of this machine (pocketsphinx when a model is installed, else a platform
// without locales carrying the reason). The application loads it once and hands it to everything
// that uses it; tests hand in their own. MURMO_SPEECH=null forces the empty one.
// `learningFolder` keeps what the recognizer learns of each microphone's sound across starts;
// empty: it is kept for the platform's life only.
std::shared_ptr<SpeechPlatform> load(const QString& learningFolder = {});
std::shared_ptr<SpeechPlatform> makeNullPlatform(const QString& reason);

}  // namespace murmo::speechplatform
