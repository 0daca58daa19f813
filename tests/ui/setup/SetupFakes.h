#pragma once

#include "app/session/SessionFakes.h"
#include "core/Scheduler.h"
#include "platform/permissions/PermissionBackend.h"
#include "ui/setup/SetupModelStore.h"

#include <QMap>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

// Fakes for the setup's view models: the permission backend under a real permission manager, the
// model store, and a speech port the session can own while the test keeps the fake.
namespace murmo::test {

class FakePermissionBackend final : public PermissionBackend {
public:
    PlatformAuthorization microphone = PlatformAuthorization::authorized;
    PlatformAuthorization speech = PlatformAuthorization::authorized;
    bool trusted = false;
    QString detail;  // what the session's insertion routes are, as the real backend says on Wayland
    int microphoneRequests = 0;
    int trustRequests = 0;
    int trustChecks = 0;
    QStringList opened;

    PlatformAuthorization microphoneStatus() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> done) override
    {
        ++microphoneRequests;
        done(microphone == PlatformAuthorization::authorized);
    }
    PlatformAuthorization speechRecognitionStatus() override { return speech; }
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)> done) override { done(speech); }
    bool isAccessibilityTrusted() override
    {
        ++trustChecks;
        return trusted;
    }
    QString accessibilityDetail() override { return detail; }
    bool requestAccessibilityTrust() override
    {
        ++trustRequests;
        return trusted;
    }
    PlatformAuthorization screenCaptureStatus() override { return PlatformAuthorization::authorized; }
    bool openSettings(const QString& permission) override
    {
        opened << permission;
        return true;
    }
};

class FakeModelStore final : public SetupModelStore {
public:
    bool isModelDownloaded(const QString& id) override { return downloaded.contains(id); }
    std::optional<double> downloadProgress(const QString& id) const override
    {
        if (!progress.contains(id))
            return std::nullopt;
        return progress.value(id);
    }
    std::optional<QString> downloadError(const QString& id) const override
    {
        if (!errors.contains(id))
            return std::nullopt;
        return errors.value(id);
    }
    void downloadModel(const QString& id) override
    {
        calls << QStringLiteral("download ") + id;
        errors.remove(id);
        progress[id] = 0.0;
        emit changed();
    }
    void cancelDownload(const QString& id) override
    {
        calls << QStringLiteral("cancel ") + id;
        progress.remove(id);
        emit changed();
    }
    void deleteModel(const QString& id) override
    {
        calls << QStringLiteral("delete ") + id;
        downloaded.remove(id);
        emit changed();
    }
    std::optional<ModelVariant> recommendedWhisperModel() const override
    {
        return recommendedId.isEmpty() ? std::nullopt : ModelVariant::variant(recommendedId);
    }
    std::int64_t availableDiskSpace() const override { return freeBytes; }

    void finish(const QString& id)
    {
        progress.remove(id);
        downloaded.insert(id);
        emit changed();
    }
    void fail(const QString& id, const QString& message)
    {
        progress.remove(id);
        errors[id] = message;
        emit changed();
    }

    QSet<QString> downloaded;
    QMap<QString, double> progress;
    QMap<QString, QString> errors;
    QString recommendedId = QStringLiteral("whisper-small");
    std::int64_t freeBytes = 50'000'000'000;
    QStringList calls;
};

// A speech port the session owns that forwards to a fake the test keeps.
class ForwardingSpeech final : public SpeechControl {
public:
    explicit ForwardingSpeech(FakeSpeech& fake, std::optional<QString>* lastError) : fake_(fake), lastError_(lastError) {}
    bool isTranscribing() const override { return fake_.isTranscribing(); }
    void startTranscription(Publisher<AudioBuffer>& buffers, FinalTextCallback done) override
    {
        fake_.startTranscription(buffers, std::move(done));
    }
    void stopTranscription() override { fake_.stopTranscription(); }
    EngineType activeEngineType() const override { return fake_.activeEngineType(); }
    float confidence() const override { return fake_.confidence(); }
    Publisher<TranscriptionResult>& transcriptionPublisher() override { return fake_.transcriptionPublisher(); }
    std::optional<QString> lastError() const override { return *lastError_; }
    bool isFinishing() const override { return fake_.isFinishing(); }

private:
    FakeSpeech& fake_;
    std::optional<QString>* lastError_;
};

// A speech manager whose engine refuses a start the way the real one does: the refusal's reason
// reaches lastError() a turn of the main loop later (the manager hears it from the engine's error
// stream), not during the start. While `preparing` (a Whisper model loading) every start is
// refused; once it is ready with no `failure`, a start transcribes.
class RefusingSpeech final : public SpeechControl {
public:
    explicit RefusingSpeech(Scheduler& main) : main_(main) {}

    bool isTranscribing() const override { return transcribing; }
    void startTranscription(Publisher<AudioBuffer>&, FinalTextCallback) override
    {
        ++starts;
        if (!preparing && !failure && !refusal) {
            transcribing = true;
            return;
        }
        const QString reason = preparing ? QStringLiteral("Whisper model is still initializing.")
                                         : failure.value_or(refusal.value_or(QString()));
        // An engine may also refuse without a word.
        if (!reason.isEmpty())
            main_.post([this, reason] { error = reason; });
    }
    void stopTranscription() override { transcribing = false; }
    EngineType activeEngineType() const override { return EngineType::whisper; }
    float confidence() const override { return 0; }
    Publisher<TranscriptionResult>& transcriptionPublisher() override { return results; }
    std::optional<QString> lastError() const override { return error; }
    bool isPreparing() const override { return preparing; }
    std::optional<QString> preparationFailure() const override { return preparing ? std::nullopt : failure; }

    bool preparing = false;
    std::optional<QString> failure;  // the engine could not get ready
    std::optional<QString> refusal;  // a ready engine refuses the start anyway (empty: without a reason)
    bool transcribing = false;
    int starts = 0;
    std::optional<QString> error;
    Subject<TranscriptionResult> results;

private:
    Scheduler& main_;
};

// A cleanup port the session owns that forwards to a fake the test keeps.
class ForwardingTidying final : public NoteTidying {
public:
    explicit ForwardingTidying(FakeTidying& fake) : fake_(fake) {}
    void cleanUp(const QString& text, const QString& language, ReplyHandler done) override
    {
        fake_.cleanUp(text, language, std::move(done));
    }
    QString fallbackCleanup(const QString& text, const QString& language) override
    {
        return fake_.fallbackCleanup(text, language);
    }
    void generateTitle(const QString& text, const QString& language, ReplyHandler done) override
    {
        fake_.generateTitle(text, language, std::move(done));
    }

private:
    FakeTidying& fake_;
};

}  // namespace murmo::test
