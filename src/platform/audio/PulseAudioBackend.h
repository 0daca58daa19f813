#pragma once

#include "platform/audio/AudioBackend.h"

#include <memory>

namespace murmo::audio {

class PulseConnection;

// libpulse on its threaded main loop. Works against PulseAudio and against PipeWire through
// pipewire-pulse. Reconnects by itself when the server goes away and comes back.
class PulseAudioBackend final : public AudioBackend {
public:
    PulseAudioBackend();
    ~PulseAudioBackend() override;

    std::string name() const override { return "pulse"; }
    QString unavailableReason() const override;
    ServerSnapshot snapshot() const override;
    void reconnectIfNeeded() override;
    void setChangeHandler(std::function<void(ServerChange)> handler) override;
    OpenResult openStream(const QString& uid, StreamCallbacks callbacks) override;

private:
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace murmo::audio
