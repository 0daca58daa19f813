#pragma once

#include "core/AudioBuffer.h"
#include "core/Error.h"
#include "core/Subject.h"
#include "speech/SpeechRecognitionEngine.h"
#include "speech/TranscriptionResult.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace murmo::bench {

// A whole audio file in memory: interleaved float samples at the file's rate.
struct FileAudio {
    AudioFormat format;
    std::vector<float> samples;
    double durationSeconds() const;
};

// Reads WAV (or anything libsndfile reads): any rate, mono or stereo, 16-bit or float.
std::optional<FileAudio> readAudioFile(const QString& path, QString* error);

// What the file is fed to: an engine directly, or (later) the speech manager in front of it.
class TranscriptionTarget {
public:
    virtual ~TranscriptionTarget() = default;
    virtual void start(Publisher<AudioBuffer>& audio) = 0;
    virtual void stop() = 0;
    virtual Publisher<TranscriptionResult>& results() = 0;
    virtual Publisher<Error>& errors() = 0;
    virtual bool isRunning() const = 0;
};

class EngineTarget final : public TranscriptionTarget {
public:
    explicit EngineTarget(SpeechRecognitionEngine& engine) : engine_(engine) {}
    void start(Publisher<AudioBuffer>& audio) override { engine_.start(audio); }
    void stop() override { engine_.stop(); }
    Publisher<TranscriptionResult>& results() override { return engine_.transcriptionPublisher(); }
    Publisher<Error>& errors() override { return engine_.errorPublisher(); }
    bool isRunning() const override { return engine_.isTranscribing(); }

private:
    SpeechRecognitionEngine& engine_;
};

struct RunOptions {
    bool realtime = false;            // pace buffers at real time instead of as fast as possible
    double bufferSeconds = 0.02;      // capture-sized buffers
    double finalTimeoutSeconds = 15;  // how long to wait for the final result after stop
    // Irregular delivery, as a busy machine hands audio on: each buffer of a random length (one
    // frame up to four times bufferSeconds) after a random pause (up to maxPauseSeconds), drawn
    // from this seed.
    std::optional<std::uint32_t> irregularSeed;
    double maxPauseSeconds = 0.01;

    // Capture-sized buffers as fast as they come, waiting up to `seconds` for the final result.
    static RunOptions waitingUpTo(double seconds)
    {
        RunOptions options;
        options.finalTimeoutSeconds = seconds;
        return options;
    }
};

struct RunEvent {
    enum class Kind { partial, final, error };
    Kind kind = Kind::partial;
    QString text;
    Error error;
};

struct RunReport {
    std::vector<RunEvent> events;
    std::optional<double> firstPartialMs;
    std::optional<double> finalAfterStopMs;
    double audioMs = 0.0;
    double processingMs = 0.0;  // from start to the final result (or to giving up)
    int finalCount = 0;
    QString finalText;
};

// Feeds the file to the target from a background thread in float buffers of about 20 ms at
// the file's rate, as capture does, stops the target after the last buffer, and waits for the
// final result. Runs the Qt event loop of the calling (main) thread meanwhile; events are
// reported as they arrive.
RunReport transcribe(TranscriptionTarget& target, const FileAudio& audio, const RunOptions& options,
                     const std::function<void(const RunEvent&)>& onEvent = {});

// The tool's line for an event: "partial: …", "final: …", "error: <domain> <code> <message>".
QString describe(const RunEvent& event);

}  // namespace murmo::bench
