#pragma once

#include "app/session/MenuBarController.h"
#include "app/session/SessionAdapters.h"
#include "app/session/SessionPorts.h"
#include "bench/transcribe_file/FileTranscription.h"
#include "bench/transcribe_file/SpeechManagerTarget.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "data/usage/UsageTracker.h"
#include "speech/EngineFactory.h"
#include "speech/SpeechManager.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// The dictation controller with the real speech manager and built-in recognizer, fed by a capture
// that plays a recording as a microphone would. Shared by the controller's integration test and
// murmo-dictation-bench.
namespace murmo::bench {

// Plays the recording in real time from the moment capture starts: a short silence first (as a
// user draws breath after pressing the key), the recording, a short silence after it, then
// reports that it played to its end.
class PlaybackCapture final : public CaptureControl {
public:
    static constexpr double leadingSilenceSeconds = 0.3;
    static constexpr double trailingSilenceSeconds = 0.3;

    PlaybackCapture(FileAudio audio, Scheduler& main);
    ~PlaybackCapture() override;

    bool startCapture() override;
    void stopCapture() override;
    std::optional<QString> lidClosedMicrophoneWarning() override { return std::nullopt; }
    void selectAutoMicrophone() override {}
    void selectManualMicrophone(const QString&) override {}
    Publisher<AudioBuffer>& audioBufferPublisher() override { return buffers_; }
    Publisher<CaptureRestartReason>& captureRestartPublisher() override { return restarts_; }
    Publisher<QString>& userWarningPublisher() override { return warnings_; }
    Publisher<FirstAudioWait>& firstAudioWaitPublisher() override { return firstAudioWaits_; }

    // Runs on the main thread once the recording and its trailing silence were sent.
    std::function<void()> onPlayedToEnd;

private:
    void play();

    FileAudio audio_;
    Scheduler& main_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::thread player_;
    std::atomic<bool> stopRequested_{false};
    Subject<AudioBuffer> buffers_;
    Subject<CaptureRestartReason> restarts_;
    Subject<QString> warnings_;
    Subject<FirstAudioWait> firstAudioWaits_;
};

// Insertion that only notes what it was asked, and when.
class RecordingInsertion final : public InsertionControl {
public:
    void captureInsertionTarget(TargetOrigin) override {}
    void menuDidClose() override {}
    std::shared_ptr<HeldInsertionTarget> takeCapturedTarget() override { return nullptr; }
    UsageSource usageSource(const HeldInsertionTarget*) const override
    {
        return {QStringLiteral("macos_app:bench"), QStringLiteral("Bench")};
    }
    void insertText(const QString& text, const HeldInsertionTarget*) override
    {
        insertions.push_back(text);
        if (onInsert)
            onInsert(text);
    }
    bool isAccessibilityTrusted() override { return true; }

    std::vector<QString> insertions;
    std::function<void(const QString&)> onInsert;
};

class GrantedPermissions final : public PermissionGate {
public:
    PermissionState checkMicrophonePermission() override { return PermissionState::granted; }
    PermissionState checkSpeechRecognitionPermission() override { return PermissionState::granted; }
    void requestMicrophonePermission() override {}
    void requestSpeechRecognitionPermission() override {}
    void openSystemSettings(const QString&) override {}
};

class SilentCues final : public SoundCuePlayer {
public:
    bool soundCuesEnabled() const override { return false; }
    void play(const QString&, float) override {}
};

// No language model: the rig switches cleanup and titles off; were they asked, they fail.
class NoModelTidying final : public NoteTidying {
public:
    void cleanUp(const QString&, const QString&, ReplyHandler done) override { done({std::nullopt, reason()}); }
    QString fallbackCleanup(const QString& text, const QString&) override { return text; }
    void generateTitle(const QString&, const QString&, ReplyHandler done) override { done({std::nullopt, reason()}); }

private:
    static QString reason() { return QStringLiteral("no language model in this run"); }
};

class DictationRig {
public:
    struct Dictation {
        bool finished = false;            // the text was inserted and the note saved
        QString insertedText;
        double stopToInsertMs = -1;       // listening off until insertText
        double stopToNoteSavedMs = -1;    // listening off until the note holds the text
        double wallMs = 0;                // toggle on until finished (or given up)
    };

    // Main thread, with a running Qt application.
    DictationRig(const FileAudio& audio, EngineType engine);
    ~DictationRig();

    // Why the recognizer cannot run here, or empty.
    QString unavailableReason() const;

    // One dictation: listening on, the recording plays, listening off as it ends; waits for the
    // final text up to `finalTimeoutSeconds` after the stop.
    Dictation dictate(double finalTimeoutSeconds = 15);

    struct Run {
        int dictations = 0;
        int saved = 0;      // notes that received a text
        int inserted = 0;   // texts handed to insertion
        double wallMs = 0;  // first start until the last note was saved (or given up)
    };
    // `count` dictations, each starting the moment the one before stops (before its final text
    // is in); waits for every note up to `finalTimeoutSeconds` after the last stop.
    Run dictateBackToBack(int count, double finalTimeoutSeconds = 15);

    MenuBarController& controller() { return *controller_; }
    TranscriptionStore& store() { return *store_; }
    UsageTracker& usage() { return *usage_; }
    SpeechManager& speech() { return *speech_; }
    PlaybackCapture& capture() { return *capture_; }
    const std::vector<QString>& insertions() const { return insertion_.insertions; }
    // Notes that hold text.
    int savedNoteCount() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<SettingsStore> settings_;
    NotificationCenter notifications_;
    NoScreenText screen_;
    SerialQueue converter_{"com.murmo.audioconverter"};
    EngineQueues engineQueues_;
    std::unique_ptr<EngineFactory> factory_;
    std::unique_ptr<SpeechManager> speech_;
    std::unique_ptr<TranscriptionStore> store_;
    std::unique_ptr<UsageTracker> usage_;
    std::unique_ptr<PlaybackCapture> capture_;
    std::unique_ptr<SpeechManagerControl> speechPort_;
    RecordingInsertion insertion_;
    GrantedPermissions permissions_;
    SilentCues cues_;
    NoModelTidying tidying_;
    std::unique_ptr<MenuBarController> controller_;
};

}  // namespace murmo::bench
