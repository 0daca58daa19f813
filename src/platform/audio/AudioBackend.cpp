#include "platform/audio/AudioBackend.h"

#include "platform/audio/AudioTexts.h"
#include "platform/audio/PulseAudioBackend.h"

#include <QByteArray>

namespace murmo::audio {

namespace {

class NullAudioBackend final : public AudioBackend {
public:
    explicit NullAudioBackend(QString reason) : reason_(std::move(reason)) {}
    std::string name() const override { return "null"; }
    QString unavailableReason() const override { return reason_; }
    ServerSnapshot snapshot() const override { return {}; }
    void setChangeHandler(std::function<void(ServerChange)>) override {}
    OpenResult openStream(const QString& uid, StreamCallbacks) override
    {
        OpenResult result;
        result.failure = OpenFailure::NoSuchSource;
        result.detail = QStringLiteral("no sound server for ") + uid;
        return result;
    }

private:
    QString reason_;
};

}  // namespace

std::unique_ptr<AudioBackend> makeNullAudioBackend(QString reason)
{
    return std::make_unique<NullAudioBackend>(std::move(reason));
}

std::unique_ptr<AudioBackend> createAudioBackend()
{
    const QByteArray forced = qgetenv("MURMO_AUDIO");
    if (forced == "null")
        return makeNullAudioBackend(audio_texts::turnedOff());
    // The pulse backend stays usable when the server is not up yet: it keeps trying and lists
    // the sources once the server answers.
    return std::make_unique<PulseAudioBackend>();
}

}  // namespace murmo::audio
