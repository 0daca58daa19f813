#pragma once

#include "speech/ScreenTextContextProvider.h"
#include "core/Subject.h"
#include "speech/SpeechRecognitionEngine.h"

#include <QStringList>

#include <memory>
#include <thread>
#include <optional>
#include <vector>

namespace murmo::test {

// What a scripted engine was asked to do, kept after the engine is gone.
struct EngineLog {
    int starts = 0;
    int stops = 0;
    std::vector<QString> languages;
    std::vector<QStringList> contextualStrings;
    std::vector<AudioBuffer> buffers;
    std::vector<std::thread::id> bufferThreads;
    bool destroyed = false;
};

// An engine whose availability and start outcome are scripted; results and errors are sent
// by the test. It records what it receives.
class FakeEngine final : public SpeechRecognitionEngine {
public:
    FakeEngine(EngineType type, std::optional<QString> modelId, bool available)
        : available(available), type_(type), modelId_(std::move(modelId))
    {
    }
    ~FakeEngine() override { log->destroyed = true; }

    EngineType engineType() const override { return type_; }
    Publisher<TranscriptionResult>& transcriptionPublisher() override { return results; }
    Publisher<Error>& errorPublisher() override { return errors; }
    bool isTranscribing() const override { return transcribing; }
    bool supportsContextualHints() const override { return takesHints; }
    std::optional<AudioFormat> preferredAudioFormat() const override { return preferredFormat; }

    void start(Publisher<AudioBuffer>& audio) override
    {
        ++log->starts;
        if (!acceptsStart) {
            errors.send(Error{QStringLiteral("FakeEngine"), 2, QStringLiteral("The recognizer could not start.")});
            return;
        }
        transcribing = true;
        audioSubscription = audio.subscribe([log = log](const AudioBuffer& b) {
            log->buffers.push_back(b);
            log->bufferThreads.push_back(std::this_thread::get_id());
        });
    }
    void stop() override
    {
        ++log->stops;
        transcribing = false;
    }
    void setLanguage(const QString& id) override { log->languages.push_back(id); }
    void setContextualStrings(const QStringList& strings) override { log->contextualStrings.push_back(strings); }
    bool isAvailable() override { return available; }
    bool isFinishing() const override { return finishing; }
    bool isPreparing() const override { return preparing; }
    std::optional<QString> preparationFailure() const override { return failure; }

    // Test side.
    void sendResult(const QString& text, bool isFinal, float confidence = 0.5f)
    {
        results.send(TranscriptionResult{text, isFinal, confidence, type_});
    }
    void sendError(const QString& message, int code = 7) { errors.send(Error{QStringLiteral("FakeEngine"), code, message}); }
    // Its model could not be loaded: the sessions it held end without a final, as the Whisper
    // engine's do; the error follows on the error stream when `thenError`.
    void failPreparation(const QString& message, bool thenError = true)
    {
        preparing = false;
        failure = message;
        transcribing = false;
        finishing = false;
        audioSubscription.cancel();
        if (thenError)
            sendError(message, 2);
    }

    const std::optional<QString>& modelId() const { return modelId_; }

    bool available;
    Subject<TranscriptionResult> results;
    Subject<Error> errors;
    bool transcribing = false;
    bool acceptsStart = true;
    bool finishing = false;
    bool preparing = false;  // a model loading: sessions started now are held
    std::optional<QString> failure;
    bool takesHints = false;
    std::optional<AudioFormat> preferredFormat;
    Subscription audioSubscription;
    std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();

private:
    EngineType type_;
    std::optional<QString> modelId_;
};

// The screen-text capture, scripted: permission, words, and a record of start/stop calls.
class FakeScreenText final : public ScreenTextContextProvider {
public:
    void start() override
    {
        ++starts;
        running = true;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    QStringList currentContextWords() const override { return words; }
    Publisher<QStringList>& currentContextWordsPublisher() override { return wordsSubject; }
    PermissionState permissionState() const override { return permission; }
    Publisher<PermissionState>& permissionStatePublisher() override { return permissionSubject; }

    void setWords(const QStringList& w)
    {
        words = w;
        wordsSubject.send(w);
    }
    void setPermission(PermissionState p)
    {
        permission = p;
        permissionSubject.send(p);
    }

    QStringList words;
    PermissionState permission = PermissionState::notDetermined;
    Subject<QStringList> wordsSubject;
    Subject<PermissionState> permissionSubject;
    int starts = 0;
    int stops = 0;
    bool running = false;
};

// The microphone: the test sends buffers as capture would, on the test thread.
class FakeAudioSource {
public:
    Publisher<AudioBuffer>& audioBufferPublisher() { return buffers; }
    void send(const AudioBuffer& buffer) { buffers.send(buffer); }
    Subject<AudioBuffer> buffers;
};

}  // namespace murmo::test
