#pragma once

#include "platform/audio/AudioBackend.h"
#include "platform/audio/LidProbe.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace murmo::test {

// A sound server in memory. The test keeps the shared state after handing the backend to an
// AudioManager, changes sources and the default, and drives the streams it opened.
class FakeAudioServer {
public:
    struct Stream {
        QString uid;
        double rate = 48000;
        audio::StreamCallbacks callbacks;
        bool started = false;
        bool running = false;
        bool destroyed = false;

        void emitSamples(std::vector<float> samples)
        {
            if (!destroyed && callbacks.onSamples)
                callbacks.onSamples(std::move(samples));
        }
        void fail(const QString& description = QStringLiteral("Device gone"))
        {
            running = false;
            if (!destroyed && callbacks.onFailed)
                callbacks.onFailed(description);
        }
        void suspend(bool suspended)
        {
            running = !suspended;
            if (!destroyed && callbacks.onSuspended)
                callbacks.onSuspended(suspended);
        }
    };

    audio::ServerSnapshot snapshot{{}, std::nullopt, true};
    std::function<void(audio::ServerChange)> handler;
    std::vector<std::shared_ptr<Stream>> streams;
    audio::OpenFailure nextOpenFailure = audio::OpenFailure::None;
    bool startSucceeds = true;
    QString unavailableReason;

    static audio::SourceInfo source(const QString& uid, const QString& name, bool builtIn = false, double rate = 48000)
    {
        return audio::SourceInfo{uid, name, builtIn, rate};
    }

    void setSources(std::vector<audio::SourceInfo> sources, std::optional<QString> defaultUid)
    {
        snapshot.sources = std::move(sources);
        snapshot.defaultSourceUid = std::move(defaultUid);
    }

    // As the server would: the change is visible first, then announced.
    void addSource(const audio::SourceInfo& info)
    {
        snapshot.sources.push_back(info);
        announce(audio::ServerChange::SourcesChanged);
    }
    void removeSource(const QString& uid)
    {
        std::erase_if(snapshot.sources, [&](const audio::SourceInfo& s) { return s.uid == uid; });
        announce(audio::ServerChange::SourcesChanged);
    }
    void setDefault(std::optional<QString> uid)
    {
        snapshot.defaultSourceUid = std::move(uid);
        announce(audio::ServerChange::DefaultChanged);
    }
    // The server goes away: nothing is listed until it is back.
    void loseServer()
    {
        snapshot = audio::ServerSnapshot{};
        announce(audio::ServerChange::AvailabilityChanged);
    }
    // The server is back and has listed these sources.
    void restoreServer(std::vector<audio::SourceInfo> sources, std::optional<QString> defaultUid)
    {
        snapshot = audio::ServerSnapshot{std::move(sources), std::move(defaultUid), true};
        announce(audio::ServerChange::AvailabilityChanged);
    }
    void announce(audio::ServerChange change)
    {
        if (handler)
            handler(change);
    }

    std::shared_ptr<Stream> lastStream() const { return streams.empty() ? nullptr : streams.back(); }
};

class FakeAudioBackend final : public audio::AudioBackend {
public:
    explicit FakeAudioBackend(std::shared_ptr<FakeAudioServer> server) : server_(std::move(server)) {}

    std::string name() const override { return "fake"; }
    QString unavailableReason() const override { return server_->unavailableReason; }
    audio::ServerSnapshot snapshot() const override { return server_->snapshot; }
    void setChangeHandler(std::function<void(audio::ServerChange)> handler) override { server_->handler = std::move(handler); }

    audio::OpenResult openStream(const QString& uid, audio::StreamCallbacks callbacks) override
    {
        audio::OpenResult result;
        const auto& sources = server_->snapshot.sources;
        const auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.uid == uid; });
        if (it == sources.end()) {
            result.failure = audio::OpenFailure::NoSuchSource;
            return result;
        }
        if (server_->nextOpenFailure != audio::OpenFailure::None) {
            result.failure = std::exchange(server_->nextOpenFailure, audio::OpenFailure::None);
            result.detail = QStringLiteral("refused");
            return result;
        }
        auto stream = std::make_shared<FakeAudioServer::Stream>();
        stream->uid = uid;
        stream->rate = it->sampleRate;
        stream->callbacks = std::move(callbacks);
        server_->streams.push_back(stream);
        result.stream = std::make_unique<Handle>(stream, server_);
        return result;
    }

private:
    class Handle final : public audio::CaptureStream {
    public:
        Handle(std::shared_ptr<FakeAudioServer::Stream> stream, std::shared_ptr<FakeAudioServer> server)
            : stream_(std::move(stream)), server_(std::move(server))
        {
        }
        ~Handle() override
        {
            stream_->destroyed = true;
            stream_->running = false;
        }
        bool start() override
        {
            stream_->started = true;
            stream_->running = server_->startSucceeds;
            return stream_->running;
        }
        bool isRunning() const override { return stream_->running; }
        double sampleRate() const override { return stream_->rate; }
        QString lastError() const override { return stream_->running ? QString() : QStringLiteral("not started"); }

    private:
        std::shared_ptr<FakeAudioServer::Stream> stream_;
        std::shared_ptr<FakeAudioServer> server_;
    };

    std::shared_ptr<FakeAudioServer> server_;
};

// A lid the test opens and closes; nullopt is a machine that cannot tell.
class FakeLidProbe final : public audio::LidProbe {
public:
    explicit FakeLidProbe(std::shared_ptr<std::optional<bool>> state) : state_(std::move(state)) {}
    std::optional<bool> isClosed() override { return *state_; }

private:
    std::shared_ptr<std::optional<bool>> state_;
};

}  // namespace murmo::test
