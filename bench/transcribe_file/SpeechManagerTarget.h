#pragma once

#include "bench/transcribe_file/FileTranscription.h"
#include "speech/ScreenTextContextProvider.h"
#include "speech/SpeechManager.h"

namespace murmo::bench {

// No screen context: the tool transcribes a file, not what is on the screen.
class NoScreenText final : public ScreenTextContextProvider {
public:
    void start() override {}
    void stop() override {}
    QStringList currentContextWords() const override { return {}; }
    Publisher<QStringList>& currentContextWordsPublisher() override { return words_; }
    PermissionState permissionState() const override { return PermissionState::notDetermined; }
    Publisher<PermissionState>& permissionStatePublisher() override { return permission_; }

private:
    Subject<QStringList> words_;
    Subject<PermissionState> permission_;
};

// The file fed through the speech manager, as a dictation is: partial results from its result
// stream, the final text from its final-text callback (so the built-in recognizer's flush
// counts), errors as the engine reports them.
class SpeechManagerTarget final : public TranscriptionTarget {
public:
    explicit SpeechManagerTarget(SpeechManager& manager) : manager_(manager)
    {
        partials_ = manager_.transcriptionPublisher().subscribe([this](const TranscriptionResult& result) {
            if (!result.isFinal)
                results_.send(result);
        });
        watchEngineErrors();
    }

    void start(Publisher<AudioBuffer>& audio) override
    {
        manager_.startTranscription(audio, [this](const FinalText& final) {
            results_.send(TranscriptionResult{final.text, true, manager_.confidence(), final.engine});
        });
        // A fallback at the start replaces the engine.
        watchEngineErrors();
    }
    void stop() override { manager_.stopTranscription(); }
    Publisher<TranscriptionResult>& results() override { return results_; }
    Publisher<Error>& errors() override { return errors_; }
    bool isRunning() const override { return manager_.isTranscribing(); }

private:
    void watchEngineErrors()
    {
        SpeechRecognitionEngine* engine = &manager_.currentEngine();
        if (engine == watched_)
            return;
        watched_ = engine;
        engineErrors_ = engine->errorPublisher().subscribe([this](const Error& error) { errors_.send(error); });
    }

    SpeechManager& manager_;
    Subject<TranscriptionResult> results_;
    Subject<Error> errors_;
    Subscription partials_;
    Subscription engineErrors_;
    SpeechRecognitionEngine* watched_ = nullptr;
};

}  // namespace murmo::bench
