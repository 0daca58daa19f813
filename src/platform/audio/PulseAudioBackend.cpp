#include "platform/audio/PulseAudioBackend.h"

#include "murmo/Version.h"
#include "platform/audio/AudioTexts.h"

#include <pulse/pulseaudio.h>

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace murmo::audio {

namespace {

constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;  // the watchdog expects buffers this often
constexpr pa_usec_t kConnectWaitUsec = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t kStreamStartWaitUsec = 3 * PA_USEC_PER_SEC;
// A server that went away is looked for again soon (a restart takes a moment, and a dictation
// waits for it), then less and less often.
constexpr pa_usec_t kFirstReconnectDelayUsec = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestReconnectDelayUsec = 2 * PA_USEC_PER_SEC;
constexpr double kFallbackRate = 48000.0;

const char* kApplicationName = "Murmo";

QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The machine's own microphone: the card says so through its form factor, or, when it names
// none, sits on the mainboard's bus (an onboard codec) rather than USB or Bluetooth.
bool isBuiltInSource(const pa_proplist* properties)
{
    const QString formFactor = fromUtf8(pa_proplist_gets(properties, PA_PROP_DEVICE_FORM_FACTOR));
    if (!formFactor.isEmpty())
        return formFactor == QLatin1String("internal");
    const QString bus = fromUtf8(pa_proplist_gets(properties, PA_PROP_DEVICE_BUS));
    return bus == QLatin1String("pci") || bus == QLatin1String("platform");
}

timeval deadlineAfter(pa_usec_t delay)
{
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, delay);
    return when;
}

}  // namespace

// The main loop, the current context and the cached server state. Shared by the backend and
// its streams so a stream never outlives the loop it runs on.
class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
public:
    PulseConnection()
    {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return;
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    ~PulseConnection()
    {
        if (!loop_)
            return;
        pa_threaded_mainloop_lock(loop_);
        if (reconnectTimer_) {
            api()->time_free(reconnectTimer_);
            reconnectTimer_ = nullptr;
        }
        dropContext();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    bool hasLoop() const { return loop_ != nullptr; }
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
    pa_context* context() const { return context_; }  // under the loop lock

    // Under the loop lock: connects when not connected and waits (bounded) for the first state.
    void connectAndWait()
    {
        if (!loop_ || ready_.load())
            return;
        if (!context_)
            startContext();
        waitUntil([this] { return ready_.load() || contextFailed_; }, kConnectWaitUsec);
    }

    // Under the loop lock: waits until pred() holds or the time passes. The loop thread signals
    // on every state change it sees.
    template <typename Pred>
    bool waitUntil(Pred pred, pa_usec_t timeout)
    {
        bool timedOut = false;
        struct Waiter {
            pa_threaded_mainloop* loop;
            bool* timedOut;
        } waiter{loop_, &timedOut};
        pa_time_event* timer = api()->time_new(
            api(), nullptr, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
                auto* w = static_cast<Waiter*>(userdata);
                *w->timedOut = true;
                pa_threaded_mainloop_signal(w->loop, 0);
            },
            &waiter);
        timeval deadline = deadlineAfter(timeout);
        api()->time_restart(timer, &deadline);
        while (!pred() && !timedOut)
            pa_threaded_mainloop_wait(loop_);
        api()->time_free(timer);
        return pred();
    }

    ServerSnapshot snapshot() const
    {
        std::lock_guard lock(stateMutex_);
        return snapshot_;
    }

    bool isReady() const { return ready_.load(); }

    void setHandler(std::function<void(ServerChange)> handler)
    {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::move(handler);
    }

private:
    void startContext()
    {
        contextFailed_ = false;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kApplicationName);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, version::kApplicationIdentifier);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
        context_ = pa_context_new_with_proplist(api(), kApplicationName, properties);
        pa_proplist_free(properties);
        if (!context_) {
            handleContextLost();
            return;
        }
        pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
        pa_context_set_subscribe_callback(context_, &PulseConnection::onSubscription, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            handleContextLost();
    }

    void dropContext()
    {
        if (!context_)
            return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    static void onContextState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<PulseConnection*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            self->reconnectDelay_ = kFirstReconnectDelayUsec;
            pa_operation* op = pa_context_subscribe(
                context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr);
            if (op)
                pa_operation_unref(op);
            self->requestQuery();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->handleContextLost();
            break;
        default:
            break;
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // The server went away: nothing is listed any more, and a new connection is tried later.
    void handleContextLost()
    {
        contextFailed_ = true;
        ready_.store(false);
        queryRunning_ = false;
        queryAgain_ = false;
        publish(ServerSnapshot{});  // not available
        if (!reconnectTimer_) {
            reconnectTimer_ = api()->time_new(api(), nullptr, &PulseConnection::onReconnectTimer, this);
            timeval deadline = deadlineAfter(reconnectDelay_);
            api()->time_restart(reconnectTimer_, &deadline);
            reconnectDelay_ = std::min(reconnectDelay_ * 2, kLongestReconnectDelayUsec);
        }
        pa_threaded_mainloop_signal(loop_, 0);
    }

    static void onReconnectTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata)
    {
        auto* self = static_cast<PulseConnection*>(userdata);
        api->time_free(event);
        self->reconnectTimer_ = nullptr;
        // Dropping the failed context is safe here: it is no longer in one of its own callbacks.
        self->dropContext();
        self->startContext();
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata)
    {
        static_cast<PulseConnection*>(userdata)->requestQuery();
    }

    // Re-reads the sources and the default source. Bursts of events (a source changing state
    // sends several) fold into one query running and at most one more after it.
    void requestQuery()
    {
        if (queryRunning_) {
            queryAgain_ = true;
            return;
        }
        queryRunning_ = true;
        queryAgain_ = false;
        pendingSources_.clear();
        pendingDefault_.reset();
        pendingReplies_ = 2;
        pa_operation* server = pa_context_get_server_info(context_, &PulseConnection::onServerInfo, this);
        pa_operation* sources = pa_context_get_source_info_list(context_, &PulseConnection::onSourceInfo, this);
        if (server)
            pa_operation_unref(server);
        else
            --pendingReplies_;
        if (sources)
            pa_operation_unref(sources);
        else
            --pendingReplies_;
        if (pendingReplies_ == 0)
            queryRunning_ = false;
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<PulseConnection*>(userdata);
        if (info && info->default_source_name && *info->default_source_name)
            self->pendingDefault_ = QString::fromUtf8(info->default_source_name);
        self->replyDone();
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<PulseConnection*>(userdata);
        if (eol) {
            self->replyDone();
            return;
        }
        // Monitors replay what an output plays; they are not microphones.
        if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->name)
            return;
        SourceInfo source;
        source.uid = QString::fromUtf8(info->name);
        source.name = info->description && *info->description ? QString::fromUtf8(info->description) : source.uid;
        source.builtIn = isBuiltInSource(info->proplist);
        source.sampleRate = info->sample_spec.rate > 0 ? info->sample_spec.rate : kFallbackRate;
        self->pendingSources_.push_back(std::move(source));
    }

    void replyDone()
    {
        if (--pendingReplies_ > 0)
            return;
        queryRunning_ = false;
        ServerSnapshot next;
        next.sources = std::move(pendingSources_);
        next.defaultSourceUid = std::move(pendingDefault_);
        next.available = true;
        pendingSources_.clear();
        pendingDefault_.reset();
        publish(std::move(next));
        ready_.store(true);
        pa_threaded_mainloop_signal(loop_, 0);
        if (queryAgain_)
            requestQuery();
    }

    void publish(ServerSnapshot next)
    {
        bool sourcesChanged = false;
        bool defaultChanged = false;
        bool availabilityChanged = false;
        {
            std::lock_guard lock(stateMutex_);
            sourcesChanged = next.sources != snapshot_.sources;
            defaultChanged = next.defaultSourceUid != snapshot_.defaultSourceUid;
            availabilityChanged = next.available != snapshot_.available;
            snapshot_ = std::move(next);
        }
        std::function<void(ServerChange)> handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = handler_;
        }
        if (!handler)
            return;
        // A server going or coming says all there is: its lists went or came with it.
        if (availabilityChanged) {
            handler(ServerChange::AvailabilityChanged);
            return;
        }
        if (sourcesChanged)
            handler(ServerChange::SourcesChanged);
        if (defaultChanged)
            handler(ServerChange::DefaultChanged);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnectTimer_ = nullptr;
    pa_usec_t reconnectDelay_ = kFirstReconnectDelayUsec;  // loop thread only
    std::atomic<bool> ready_{false};
    bool contextFailed_ = false;

    // Loop thread only.
    bool queryRunning_ = false;
    bool queryAgain_ = false;
    int pendingReplies_ = 0;
    std::vector<SourceInfo> pendingSources_;
    std::optional<QString> pendingDefault_;

    mutable std::mutex stateMutex_;
    ServerSnapshot snapshot_;
    std::mutex handlerMutex_;
    std::function<void(ServerChange)> handler_;
};

namespace {

class PulseCaptureStream final : public CaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, QString uid, double rate, StreamCallbacks callbacks)
        : connection_(std::move(connection)), uid_(std::move(uid)), rate_(rate), callbacks_(std::move(callbacks))
    {
    }

    // Under the loop lock.
    bool create(QString* error)
    {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = static_cast<uint32_t>(rate_);
        spec.channels = 1;
        pa_channel_map map;
        pa_channel_map_init_mono(&map);
        stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, &map);
        if (!stream_) {
            *error = fromUtf8(pa_strerror(pa_context_errno(connection_->context())));
            return false;
        }
        spec_ = spec;
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::onState, this);
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::onRead, this);
        pa_stream_set_suspended_callback(stream_, &PulseCaptureStream::onSuspended, this);
        return true;
    }

    ~PulseCaptureStream() override
    {
        if (!stream_)
            return;
        pa_threaded_mainloop_lock(connection_->loop());
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        if (connected_)
            pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        pa_threaded_mainloop_unlock(connection_->loop());
    }

    bool start() override
    {
        pa_threaded_mainloop_lock(connection_->loop());
        // Small fragments: the default would deliver audio every few seconds, which both delays
        // recognition and looks like a stalled device. Never moved: a device that disappears must
        // fail the stream so the user is told, not be silently replaced by another microphone.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        const QByteArray device = uid_.toUtf8();
        bool ok = false;
        if (pa_stream_connect_record(stream_, device.constData(), &attr, flags) < 0) {
            error_ = fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream_))));
        } else {
            connected_ = true;
            connection_->waitUntil(
                [this] {
                    const auto state = pa_stream_get_state(stream_);
                    return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
                },
                kStreamStartWaitUsec);
            const auto state = pa_stream_get_state(stream_);
            ok = state == PA_STREAM_READY;
            if (!ok) {
                error_ = state == PA_STREAM_FAILED ? fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream_))))
                                                   : QStringLiteral("the sound server did not start the stream in time");
            }
        }
        pa_threaded_mainloop_unlock(connection_->loop());
        return ok;
    }

    bool isRunning() const override { return ready_.load() && !failed_.load() && !suspended_.load(); }
    double sampleRate() const override { return rate_; }
    QString lastError() const override { return error_; }

private:
    static void onState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->ready_.store(true);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const bool wasReady = self->ready_.exchange(false);
            self->failed_.store(true);
            if (wasReady && self->callbacks_.onFailed) {
                pa_context* context = pa_stream_get_context(stream);
                QString description = fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN));
                self->callbacks_.onFailed(description);
            }
            break;
        }
        default:
            break;
        }
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    }

    // Copies every fragment out of the server's memory before handing it back, so what
    // subscribers receive stays valid however long they keep it.
    static void onRead(pa_stream* stream, size_t, void* userdata)
    {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            std::vector<float> samples;
            if (data) {  // a hole (data lost by the server) carries no samples
                samples.resize(bytes / sizeof(float));
                std::memcpy(samples.data(), data, samples.size() * sizeof(float));
            }
            pa_stream_drop(stream);
            if (!samples.empty() && self->callbacks_.onSamples)
                self->callbacks_.onSamples(std::move(samples));
        }
    }

    static void onSuspended(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const bool suspended = pa_stream_is_suspended(stream) == 1;
        self->suspended_.store(suspended);
        if (self->callbacks_.onSuspended)
            self->callbacks_.onSuspended(suspended);
    }

    std::shared_ptr<PulseConnection> connection_;
    QString uid_;
    double rate_;
    StreamCallbacks callbacks_;
    pa_sample_spec spec_{};
    pa_stream* stream_ = nullptr;
    bool connected_ = false;
    QString error_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> suspended_{false};
};

}  // namespace

PulseAudioBackend::PulseAudioBackend() : connection_(std::make_shared<PulseConnection>())
{
    reconnectIfNeeded();
}

PulseAudioBackend::~PulseAudioBackend() = default;

QString PulseAudioBackend::unavailableReason() const
{
    if (connection_->hasLoop() && connection_->isReady())
        return {};
    return audio_texts::soundServerUnreachable();
}

ServerSnapshot PulseAudioBackend::snapshot() const
{
    return connection_->snapshot();
}

void PulseAudioBackend::reconnectIfNeeded()
{
    if (!connection_->hasLoop())
        return;
    pa_threaded_mainloop_lock(connection_->loop());
    connection_->connectAndWait();
    pa_threaded_mainloop_unlock(connection_->loop());
}

void PulseAudioBackend::setChangeHandler(std::function<void(ServerChange)> handler)
{
    connection_->setHandler(std::move(handler));
}

OpenResult PulseAudioBackend::openStream(const QString& uid, StreamCallbacks callbacks)
{
    OpenResult result;
    const ServerSnapshot snapshot = connection_->snapshot();
    const auto it = std::find_if(snapshot.sources.begin(), snapshot.sources.end(),
                                 [&](const SourceInfo& s) { return s.uid == uid; });
    if (!connection_->hasLoop() || !connection_->isReady() || it == snapshot.sources.end()) {
        result.failure = OpenFailure::NoSuchSource;
        result.detail = QStringLiteral("no source named ") + uid;
        return result;
    }
    auto stream = std::make_unique<PulseCaptureStream>(connection_, uid, it->sampleRate, std::move(callbacks));
    pa_threaded_mainloop_lock(connection_->loop());
    QString error;
    const bool created = connection_->context() && stream->create(&error);
    pa_threaded_mainloop_unlock(connection_->loop());
    if (!created) {
        result.failure = OpenFailure::CannotOpen;
        result.detail = error;
        return result;
    }
    result.stream = std::move(stream);
    return result;
}

}  // namespace murmo::audio
