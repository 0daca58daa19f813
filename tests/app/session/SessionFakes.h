#pragma once

#include "app/session/SessionPorts.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

// Fakes of the controller's ports: each records what it was asked and answers as the test says.
namespace murmo::test {

class FakeCapture final : public CaptureControl {
public:
    bool startCapture() override
    {
        ++startCalls;
        if (onStart)
            onStart();
        const bool ok = startResults.empty() ? true : startResults.front();
        if (!startResults.empty())
            startResults.pop_front();
        capturing = ok;
        return ok;
    }
    void stopCapture() override
    {
        ++stopCalls;
        if (onStop)
            onStop();
        capturing = false;
    }
    std::optional<QString> lidClosedMicrophoneWarning() override { return lidWarning; }
    void selectAutoMicrophone() override { selections << QStringLiteral("auto"); }
    void selectManualMicrophone(const QString& uid) override { selections << uid; }
    Publisher<AudioBuffer>& audioBufferPublisher() override { return buffers; }
    Publisher<CaptureRestartReason>& captureRestartPublisher() override { return restarts; }
    Publisher<QString>& userWarningPublisher() override { return warnings; }
    Publisher<FirstAudioWait>& firstAudioWaitPublisher() override { return firstAudioWaits; }
    bool isSoundServerAvailable() const override { return soundServerAvailable; }

    void reset()
    {
        startResults.clear();
        startCalls = stopCalls = 0;
        capturing = false;
        lidWarning.reset();
        selections.clear();
    }

    std::deque<bool> startResults;  // answers of the next starts; true when empty
    std::function<void()> onStart;
    std::function<void()> onStop;
    int startCalls = 0;
    int stopCalls = 0;
    bool capturing = false;
    bool soundServerAvailable = true;
    std::optional<QString> lidWarning;
    QStringList selections;
    Subject<AudioBuffer> buffers;
    Subject<CaptureRestartReason> restarts;
    Subject<QString> warnings;
    Subject<FirstAudioWait> firstAudioWaits;
};

// One speech session per start, as the speech manager keeps them: each has its own callback. A
// start the recognizer refuses leaves it idle, as the real manager does, and its reason comes
// later (the engine's error stream): `failStarts` with `startError`.
class FakeSpeech final : public SpeechControl {
public:
    bool isTranscribing() const override { return transcribing; }
    void startTranscription(Publisher<AudioBuffer>& buffers, FinalTextCallback onFinalText) override
    {
        if (transcribing)
            return;
        // Told with its text, as the real manager does: what the session started on.
        sessions.push_back({std::move(onFinalText), engine, engine == EngineType::whisper ? model : std::nullopt});
        receivedBuffers.push_back(0);
        if (failStarts)
            return;
        transcribing = true;
        const std::size_t index = receivedBuffers.size() - 1;
        feed = buffers.subscribe([this, index](const AudioBuffer&) { ++receivedBuffers[index]; });
    }
    std::optional<QString> lastError() const override { return error; }
    QString standInReason() const override { return standIn; }
    void stopTranscription() override
    {
        if (transcribing)
            ++stopCalls;
        transcribing = false;
        feed.cancel();
    }
    EngineType activeEngineType() const override { return engine; }
    float confidence() const override { return confidenceValue; }
    Publisher<TranscriptionResult>& transcriptionPublisher() override { return results; }
    bool isFinishing() const override { return finishing; }
    bool isPreparing() const override { return preparing; }

    // Delivers a final text through the callback of session `index` (0 = the first started).
    void deliverFinal(std::size_t index, const QString& text) { deliver(sessions.at(index), text); }
    void deliverLatestFinal(const QString& text) { deliver(sessions.back(), text); }
    // The recognizer's text so far, as the manager publishes it.
    void sendPartial(const QString& text) { results.send(TranscriptionResult{text, false, 1.0f, engine}); }

    bool transcribing = false;
    bool failStarts = false;
    bool finishing = false;  // stopped, and the recognizer still works through the audio
    bool preparing = false;  // its model loads: a dictation started now is held until it has
    std::optional<QString> error;
    QString standIn;  // the built-in recognizer takes the dictations of the chosen engine, and why
    int stopCalls = 0;
    EngineType engine = EngineType::appleSpeechAnalyzer;
    std::optional<QString> model;  // Whisper's, for sessions started on it
    float confidenceValue = 0.9f;
    struct Session {
        FinalTextCallback callback;
        EngineType engine;
        std::optional<QString> model;
    };
    std::vector<Session> sessions;
    std::vector<int> receivedBuffers;  // per session
    static void deliver(const Session& session, const QString& text)
    {
        // A copy, as the real manager calls it: the callback may start the next session.
        const FinalTextCallback callback = session.callback;
        callback(FinalText{text, session.engine, session.model});
    }
    Subscription feed;
    Subject<TranscriptionResult> results;
};

struct FakeTarget final : HeldInsertionTarget {
    explicit FakeTarget(QString a) : application(std::move(a)) {}
    QString application;
};

class FakeInsertion final : public InsertionControl {
public:
    struct Insertion {
        QString text;
        QString application;  // empty: no target
    };

    void captureInsertionTarget(TargetOrigin origin) override
    {
        origins.push_back(origin);
        pending = frontApplication;
    }
    void menuDidClose() override { ++menuClosings; }
    std::shared_ptr<HeldInsertionTarget> takeCapturedTarget() override
    {
        auto held = std::make_shared<FakeTarget>(pending);
        pending.clear();
        return held;
    }
    UsageSource usageSource(const HeldInsertionTarget* target) const override
    {
        const auto* fake = dynamic_cast<const FakeTarget*>(target);
        if (!fake || fake->application.isEmpty())
            return {QStringLiteral("macos_app:Murmo"), QStringLiteral("Murmo")};
        return {QStringLiteral("macos_app:") + fake->application, fake->application};
    }
    void insertText(const QString& text, const HeldInsertionTarget* target) override
    {
        const auto* fake = dynamic_cast<const FakeTarget*>(target);
        insertions.push_back({text, fake ? fake->application : QString()});
        // The real insertion turns the event loop (accessibility calls, the clipboard).
        if (onInsert)
            std::exchange(onInsert, nullptr)();
    }
    bool isAccessibilityTrusted() override { return trusted; }

    QString frontApplication = QStringLiteral("editor");
    QString pending;
    std::vector<TargetOrigin> origins;
    int menuClosings = 0;
    std::vector<Insertion> insertions;
    std::function<void()> onInsert;  // runs once, inside the next insertion
    bool trusted = true;
};

class FakePermissions final : public PermissionGate {
public:
    PermissionState checkMicrophonePermission() override { return microphone; }
    PermissionState checkSpeechRecognitionPermission() override { return speech; }
    void requestMicrophonePermission() override { calls << QStringLiteral("request microphone"); }
    void requestSpeechRecognitionPermission() override { calls << QStringLiteral("request speech"); }
    void openSystemSettings(const QString& permission) override { calls << QStringLiteral("open ") + permission; }

    PermissionState microphone = PermissionState::granted;
    PermissionState speech = PermissionState::granted;
    QStringList calls;
};

class FakeCues final : public SoundCuePlayer {
public:
    bool soundCuesEnabled() const override { return enabled; }
    void play(const QString& soundName, float volume) override { played.push_back({soundName, volume}); }

    struct Play {
        QString name;
        float volume;
    };
    bool enabled = true;
    std::vector<Play> played;
};

// Cleanup and titles answer only when the test says so, like a language model that takes its time.
class FakeTidying final : public NoteTidying {
public:
    struct Request {
        QString text;
        QString language;
        ReplyHandler done;
    };
    void cleanUp(const QString& text, const QString& language, ReplyHandler done) override
    {
        cleanups.push_back({text, language, std::move(done)});
    }
    QString fallbackCleanup(const QString& text, const QString&) override
    {
        return QStringLiteral("Rules: ") + text.trimmed();
    }
    void generateTitle(const QString& text, const QString& language, ReplyHandler done) override
    {
        titles.push_back({text, language, std::move(done)});
    }

    std::vector<Request> cleanups;
    std::vector<Request> titles;
};

}  // namespace murmo::test
