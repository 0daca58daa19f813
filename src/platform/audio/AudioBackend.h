#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::audio {

// One capture source of the sound server, as the capture code sees it.
struct SourceInfo {
    QString uid;            // the server's stable source name; the key for selection and storage
    QString name;           // the human-readable description
    bool builtIn = false;   // the machine's own microphone (lid handling cares)
    double sampleRate = 0;  // the source's native rate; streams record at it

    bool operator==(const SourceInfo&) const = default;
};

// What the server reports: its capture sources (never monitors of outputs), in the server's
// order, and the default source (which need not be among them).
struct ServerSnapshot {
    std::vector<SourceInfo> sources;
    std::optional<QString> defaultSourceUid;
    // The server is connected and has listed its sources since it (re)connected. Without it the
    // lists above are empty and say nothing about which devices exist.
    bool available = false;
};

enum class ServerChange {
    SourcesChanged,       // a source appeared, vanished or was renamed
    DefaultChanged,       // the default source is another one
    AvailabilityChanged,  // the server went away, or came (back) and listed its sources
};

// Called on the backend's own thread; must not block.
struct StreamCallbacks {
    // Samples are float32 mono at the stream's rate, already copied out of the server's memory.
    std::function<void(std::vector<float>&& samples)> onSamples;
    // The stream died after it ran (device gone, server gone...).
    std::function<void(const QString& description)> onFailed;
    // The server suspended or resumed the source under the stream.
    std::function<void(bool suspended)> onSuspended;
};

// One record stream. Destroying it stops it; no callback runs once the destructor returned.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Asks the server to run the stream and waits (bounded) until it runs or fails.
    virtual bool start() = 0;
    // Running: started, not failed, not suspended.
    virtual bool isRunning() const = 0;
    virtual double sampleRate() const = 0;
    // Why start() failed, for the log.
    virtual QString lastError() const = 0;
};

enum class OpenFailure {
    None,
    NoSuchSource,   // the server lists no source with the UID
    CannotOpen,     // the stream could not be created for the source
    CannotCapture,  // the stream exists but the server refused to record from the source
};

struct OpenResult {
    std::unique_ptr<CaptureStream> stream;
    OpenFailure failure = OpenFailure::None;
    QString detail;  // for the log
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual std::string name() const = 0;
    // Empty when the backend can capture; otherwise a user-facing sentence saying why not.
    virtual QString unavailableReason() const = 0;
    // The latest known state; cheap, never waits for the server.
    virtual ServerSnapshot snapshot() const = 0;
    // Reconnects when the server went away (bounded wait); a no-op while connected.
    virtual void reconnectIfNeeded() {}
    // Told about changes on the backend's thread, after snapshot() already shows them. Pass
    // nullptr to stop; a handler already running may still finish.
    virtual void setChangeHandler(std::function<void(ServerChange)> handler) = 0;
    // Prepares a record stream on the source (float32 mono at the source's rate, ~20 ms
    // fragments, never moved to another source by the server). It does not run until start().
    virtual OpenResult openStream(const QString& uid, StreamCallbacks callbacks) = 0;
};

// The backend for this machine: libpulse when a sound server answers, otherwise a null backend
// carrying the reason. MURMO_AUDIO=pulse|null forces one.
std::unique_ptr<AudioBackend> createAudioBackend();

// A backend with no sources and a reason: for machines without a sound server.
std::unique_ptr<AudioBackend> makeNullAudioBackend(QString reason);

}  // namespace murmo::audio
