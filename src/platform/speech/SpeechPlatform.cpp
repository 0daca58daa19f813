#include "platform/speech/SpeechPlatform.h"

#include "platform/speech/PocketsphinxPlatform.h"
#include "platform/speech/SpeechPlatformTexts.h"

#include <QByteArray>

namespace murmo::speechplatform {

QString errorDomain()
{
    return QStringLiteral("BuiltInRecognizer");
}

Error cancellationError()
{
    return Error{errorDomain(), cancelledCode, speech_platform_texts::cancelled()};
}

bool isCancellation(const Error& error)
{
    return error.domain == errorDomain() && error.code == cancelledCode;
}

AudioBufferRecognitionRequest::AudioBufferRecognitionRequest() : channel_(std::make_shared<Channel>()) {}

AudioBufferRecognitionRequest::~AudioBufferRecognitionRequest()
{
    // Nobody can end this audio any more: the task must not wait for it forever.
    if (!channel_->isEnded())
        channel_->abandon();
}

void AudioBufferRecognitionRequest::setContextualStrings(const QStringList& strings)
{
    std::lock_guard lock(mutex_);
    contextualStrings_ = strings;
}

QStringList AudioBufferRecognitionRequest::contextualStrings() const
{
    std::lock_guard lock(mutex_);
    return contextualStrings_;
}

void AudioBufferRecognitionRequest::append(const AudioBuffer& buffer)
{
    channel_->push(buffer);
}

void AudioBufferRecognitionRequest::endAudio()
{
    channel_->end();
}

bool AudioBufferRecognitionRequest::isAudioEnded() const
{
    return channel_->isEnded();
}

void AudioBufferRecognitionRequest::Channel::push(const AudioBuffer& buffer)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_ || abandoned_ || buffer.isEmpty())
            return;
        buffers_.push_back(buffer);
    }
    cv_.notify_all();
}

void AudioBufferRecognitionRequest::Channel::end()
{
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    cv_.notify_all();
}

void AudioBufferRecognitionRequest::Channel::abandon()
{
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        buffers_.clear();
    }
    cv_.notify_all();
}

bool AudioBufferRecognitionRequest::Channel::isEnded() const
{
    std::lock_guard lock(mutex_);
    return ended_;
}

bool AudioBufferRecognitionRequest::Channel::isAbandoned() const
{
    std::lock_guard lock(mutex_);
    return abandoned_;
}

std::vector<AudioBuffer> AudioBufferRecognitionRequest::Channel::queued() const
{
    std::lock_guard lock(mutex_);
    return {buffers_.begin(), buffers_.end()};
}

AudioBufferRecognitionRequest::Channel::Batch AudioBufferRecognitionRequest::Channel::wait()
{
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !buffers_.empty() || ended_ || abandoned_; });
    Batch batch;
    batch.abandoned = abandoned_;
    if (!abandoned_) {
        batch.buffers.assign(buffers_.begin(), buffers_.end());
        buffers_.clear();
        batch.ended = ended_;
    }
    return batch;
}

namespace {

class NullPlatform final : public SpeechPlatform {
public:
    explicit NullPlatform(QString reason) : reason_(std::move(reason)) {}
    QString name() const override { return QStringLiteral("null"); }
    QString unavailableReason() const override { return reason_; }
    AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::authorized; }
    void requestAuthorization(std::function<void(AuthorizationStatus)> handler) override
    {
        if (handler)
            handler(AuthorizationStatus::authorized);
    }
    QStringList supportedLocales() override { return {}; }
    std::shared_ptr<Recognizer> makeRecognizer(const QString&) override { return nullptr; }
    bool isTranscriberAvailable() override { return false; }
    QStringList transcriberSupportedLocales() override { return {}; }
    QStringList transcriberInstalledLocales() override { return {}; }
    std::optional<QString> transcriberSupportedLocale(const QString&) override { return std::nullopt; }
    QString transcriberAssetStatus(const QString&) override { return QStringLiteral("unsupported"); }
    std::optional<AudioFormat> analyzerAudioFormat(const QString&) override { return std::nullopt; }
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const QString&) override { return nullptr; }

private:
    QString reason_;
};

}  // namespace

std::shared_ptr<SpeechPlatform> makeNullPlatform(const QString& reason)
{
    return std::make_shared<NullPlatform>(reason);
}

std::shared_ptr<SpeechPlatform> load(const QString& learningFolder)
{
    const QByteArray forced = qgetenv("MURMO_SPEECH");
    if (forced == "null")
        return makeNullPlatform(speech_platform_texts::switchedOff());
    return makePocketsphinxPlatform(learningFolder);
}

}  // namespace murmo::speechplatform
