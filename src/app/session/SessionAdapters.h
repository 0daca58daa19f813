#pragma once

#include "app/session/SessionPorts.h"

namespace murmo {

class AudioManager;
class PermissionManager;
class SpeechManager;
class TextInsertionManager;

// The controller's ports over the application's real managers. Each adapter only forwards; the
// manager it wraps must outlive it.

class AudioManagerControl final : public CaptureControl {
public:
    explicit AudioManagerControl(AudioManager& audio) : audio_(audio) {}
    bool startCapture() override;
    void stopCapture() override;
    std::optional<QString> lidClosedMicrophoneWarning() override;
    void selectAutoMicrophone() override;
    void selectManualMicrophone(const QString& uid) override;
    Publisher<AudioBuffer>& audioBufferPublisher() override;
    Publisher<CaptureRestartReason>& captureRestartPublisher() override;
    Publisher<QString>& userWarningPublisher() override;

private:
    AudioManager& audio_;
};

class SpeechManagerControl final : public SpeechControl {
public:
    explicit SpeechManagerControl(SpeechManager& speech) : speech_(speech) {}
    bool isTranscribing() const override;
    void startTranscription(Publisher<AudioBuffer>& captureBuffers, FinalTextCallback onFinalText) override;
    void stopTranscription() override;
    EngineType activeEngineType() const override;
    float confidence() const override;
    Publisher<TranscriptionResult>& transcriptionPublisher() override;

private:
    SpeechManager& speech_;
};

class TextInsertionControl final : public InsertionControl {
public:
    explicit TextInsertionControl(TextInsertionManager& insertion) : insertion_(insertion) {}
    void captureInsertionTarget(TargetOrigin origin) override;
    void menuDidClose() override;
    std::shared_ptr<HeldInsertionTarget> takeCapturedTarget() override;
    UsageSource usageSource(const HeldInsertionTarget* target) const override;
    void insertText(const QString& text, const HeldInsertionTarget* target) override;
    bool isAccessibilityTrusted() override;

private:
    TextInsertionManager& insertion_;
};

class PermissionManagerGate final : public PermissionGate {
public:
    explicit PermissionManagerGate(PermissionManager& permissions) : permissions_(permissions) {}
    PermissionState checkMicrophonePermission() override;
    PermissionState checkSpeechRecognitionPermission() override;
    void requestMicrophonePermission() override;
    void requestSpeechRecognitionPermission() override;
    void openSystemSettings(const QString& permission) override;

private:
    PermissionManager& permissions_;
};

}  // namespace murmo
