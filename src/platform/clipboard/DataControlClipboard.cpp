#include "platform/clipboard/DataControlClipboard.h"

#include "core/QtScheduler.h"
#include "platform/clipboard/ClipboardTexts.h"
#include "platform/wayland/WaylandConnection.h"

#include "wayland/ext-data-control-v1-client.h"
#include "wayland/wlr-data-control-unstable-v1-client.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace murmo {

namespace {

// The two protocols have the same messages in the same order; only their interfaces differ.
struct Protocol {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    std::uint32_t maxVersion;
    bool primaryFromVersion1;  // ext has the primary selection from its first version
};

const Protocol kExt = {&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                       &ext_data_control_source_v1_interface, 1, true};
const Protocol kWlr = {&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                       &zwlr_data_control_source_v1_interface, 2, false};

// Opcodes, the same in both protocols.
enum : std::uint32_t {
    managerCreateSource = 0,
    managerGetDevice = 1,
    managerDestroy = 2,
    deviceSetSelection = 0,
    deviceDestroy = 1,
    deviceSetPrimary = 2,
    sourceOffer = 0,
    sourceDestroy = 1,
    offerReceive = 0,
    offerDestroy = 1,
};

// How long reading another application's clipboard may take, and how much of it is kept.
constexpr int kReceiveTimeoutMs = 1000;
// How long the owner of another application's selection has to start answering before it counts
// as not answering; it is read to the end (or for this long at most) either way, so that an owner
// that runs again later is not cut off mid-write.
constexpr int kOwnerAnswerMs = 300;
constexpr int kOwnerDrainMs = 60000;
constexpr std::size_t kMaxFormatBytes = 64u << 20;
constexpr int kSendTimeoutMs = 5000;

const std::vector<std::string> kTextFormats = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

void destroyProxy(wl_proxy* proxy, std::uint32_t opcode)
{
    if (proxy)
        wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

class Snapshot final : public ClipboardSnapshot {
public:
    std::vector<std::pair<std::string, QByteArray>> formats;
};

// Writes the data into the pipe another application reads, off the main thread: a reader that
// is slow (or never reads) must not hold Murmo up.
void sendInBackground(int fd, QByteArray data)
{
    std::thread([fd, data = std::move(data)] {
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        qsizetype written = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
        while (written < data.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = write(fd, data.constData() + written, static_cast<std::size_t>(data.size() - written));
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (n > 0)
                written += n;
        }
        close(fd);
    }).detach();
}

}  // namespace

struct DataControlClipboard::Impl {
    struct Offer {
        wl_proxy* proxy = nullptr;
        std::vector<std::string> formats;
    };
    // What Murmo offers on one selection.
    struct Source {
        wl_proxy* proxy = nullptr;
        std::vector<std::pair<std::string, QByteArray>> formats;
        int fetches = 0;
        bool cancelled = false;
    };
    struct SelectionState {
        Offer* current = nullptr;  // the selection as the compositor last announced it
        std::unique_ptr<Source> ours;
    };

    const Protocol* protocol = nullptr;
    std::unique_ptr<wayland::Connection> connection;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    bool finished = false;
    std::map<wl_proxy*, std::unique_ptr<Offer>> offers;
    SelectionState selections[2];
    std::unique_ptr<QSocketNotifier> notifier;

    ~Impl()
    {
        notifier.reset();
        for (auto& state : selections)
            if (state.ours)
                destroyProxy(state.ours->proxy, sourceDestroy);
        for (auto& [proxy, offer] : offers)
            destroyProxy(proxy, offerDestroy);
        destroyProxy(device, deviceDestroy);
        destroyProxy(manager, managerDestroy);
        if (connection)
            wl_display_flush(connection->display());
    }

    SelectionState& of(Selection s) { return selections[s == Selection::primary ? 1 : 0]; }
    bool hasPrimary() const
    {
        return protocol->primaryFromVersion1 || (manager && wl_proxy_get_version(manager) >= 2);
    }
    bool usable(Selection s) const { return device && !finished && (s == Selection::clipboard || hasPrimary()); }

    // Handles what the compositor has sent; called after each request and when the socket reads.
    void dispatch()
    {
        wl_display* d = connection->display();
        wl_display_dispatch_pending(d);
        wl_display_flush(d);
    }
    bool roundtrip() { return connection->roundtrip(); }

    void dropOffer(Offer* offer)
    {
        if (!offer)
            return;
        for (auto& state : selections)
            if (state.current == offer)
                return;  // still announced on the other selection
        destroyProxy(offer->proxy, offerDestroy);
        offers.erase(offer->proxy);
    }
    void announce(Selection s, wl_proxy* proxy)
    {
        SelectionState& state = of(s);
        Offer* previous = std::exchange(state.current, nullptr);
        if (proxy)
            if (auto it = offers.find(proxy); it != offers.end())
                state.current = it->second.get();
        if (previous != state.current)
            dropOffer(previous);
    }

    // MARK: events
    static void onDataOffer(void* data, wl_proxy*, wl_proxy* offerProxy)
    {
        auto* self = static_cast<Impl*>(data);
        auto offer = std::make_unique<Offer>();
        offer->proxy = offerProxy;
        static const struct {
            void (*offer)(void*, wl_proxy*, const char*);
        } offerListener = {&Impl::onOfferFormat};
        wl_proxy_add_listener(offerProxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(static_cast<const void*>(&offerListener))),
                              offer.get());
        self->offers[offerProxy] = std::move(offer);
    }
    static void onOfferFormat(void* data, wl_proxy*, const char* mime) { static_cast<Offer*>(data)->formats.emplace_back(mime); }
    static void onSelection(void* data, wl_proxy*, wl_proxy* offer) { static_cast<Impl*>(data)->announce(Selection::clipboard, offer); }
    static void onPrimary(void* data, wl_proxy*, wl_proxy* offer) { static_cast<Impl*>(data)->announce(Selection::primary, offer); }
    static void onFinished(void* data, wl_proxy*) { static_cast<Impl*>(data)->finished = true; }

    static void onSend(void* data, wl_proxy* proxy, const char* mime, std::int32_t fd)
    {
        auto* self = static_cast<Impl*>(data);
        for (auto& state : self->selections) {
            if (!state.ours || state.ours->proxy != proxy)
                continue;
            ++state.ours->fetches;
            for (const auto& [format, bytes] : state.ours->formats) {
                if (format == mime) {
                    sendInBackground(fd, bytes);
                    return;
                }
            }
        }
        close(fd);
    }
    static void onCancelled(void* data, wl_proxy* proxy)
    {
        auto* self = static_cast<Impl*>(data);
        for (auto& state : self->selections) {
            if (state.ours && state.ours->proxy == proxy) {
                state.ours->cancelled = true;
                destroyProxy(proxy, sourceDestroy);
                state.ours->proxy = nullptr;
            }
        }
    }

    // MARK: requests
    bool offer(Selection s, std::vector<std::pair<std::string, QByteArray>> formats)
    {
        if (!usable(s))
            return false;
        SelectionState& state = of(s);
        if (state.ours)
            destroyProxy(state.ours->proxy, sourceDestroy);
        state.ours.reset();
        const std::uint32_t version = wl_proxy_get_version(manager);
        const std::uint32_t setOpcode = s == Selection::primary ? deviceSetPrimary : deviceSetSelection;
        if (formats.empty()) {
            wl_proxy_marshal_flags(device, setOpcode, nullptr, version, 0, nullptr);
            return roundtrip();
        }
        auto source = std::make_unique<Source>();
        source->proxy = wl_proxy_marshal_flags(manager, managerCreateSource, protocol->source, version, 0, nullptr);
        static const struct {
            void (*send)(void*, wl_proxy*, const char*, std::int32_t);
            void (*cancelled)(void*, wl_proxy*);
        } sourceListener = {&Impl::onSend, &Impl::onCancelled};
        wl_proxy_add_listener(source->proxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(static_cast<const void*>(&sourceListener))),
                              this);
        for (const auto& [format, bytes] : formats)
            wl_proxy_marshal_flags(source->proxy, sourceOffer, nullptr, wl_proxy_get_version(source->proxy), 0, format.c_str());
        source->formats = std::move(formats);
        wl_proxy_marshal_flags(device, setOpcode, nullptr, version, 0, source->proxy);
        Source* placed = source.get();
        state.ours = std::move(source);
        // The compositor has taken the selection (or refused it) once the round trip is back.
        return roundtrip() && !placed->cancelled && !finished;
    }

    bool owns(Selection s) const
    {
        const SelectionState& state = selections[s == Selection::primary ? 1 : 0];
        return state.ours && !state.ours->cancelled && state.ours->proxy;
    }

    // Asks the owner of another application's selection to write one format; the read end of the
    // pipe it writes into, -1 where none could be made.
    int request(const Offer& offer, const std::string& format)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        wl_proxy_marshal_flags(offer.proxy, offerReceive, nullptr, wl_proxy_get_version(offer.proxy), 0, format.c_str(),
                               fds[1]);
        close(fds[1]);
        wl_display_flush(connection->display());
        return fds[0];
    }

    // Reads one format of another application's selection.
    std::optional<QByteArray> receive(const Offer& offer, const std::string& format)
    {
        const int readEnd = request(offer, format);
        if (readEnd < 0)
            return std::nullopt;
        QByteArray data;
        bool complete = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline && data.size() < static_cast<qsizetype>(kMaxFormatBytes)) {
            pollfd p{readEnd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = read(readEnd, chunk, sizeof chunk);
            if (n == 0) {
                complete = true;
                break;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (n > 0)
                data.append(chunk, n);
        }
        close(readEnd);
        if (!complete)
            return std::nullopt;
        return data;
    }
};

std::unique_ptr<DataControlClipboard> DataControlClipboard::open(QString* reason)
{
    auto impl = std::make_unique<Impl>();
    impl->connection = wayland::Connection::open(reason);
    if (!impl->connection)
        return nullptr;
    for (const Protocol* protocol : {&kExt, &kWlr}) {
        impl->manager = static_cast<wl_proxy*>(impl->connection->bind(protocol->manager, protocol->maxVersion));
        if (impl->manager) {
            impl->protocol = protocol;
            break;
        }
    }
    if (!impl->manager || !impl->connection->seat()) {
        if (reason)
            *reason = clipboard_texts::noDataControl();
        return nullptr;
    }
    impl->device = wl_proxy_marshal_flags(impl->manager, managerGetDevice, impl->protocol->device,
                                          wl_proxy_get_version(impl->manager), 0, nullptr, impl->connection->seat());
    static const struct {
        void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
        void (*selection)(void*, wl_proxy*, wl_proxy*);
        void (*finished)(void*, wl_proxy*);
        void (*primary)(void*, wl_proxy*, wl_proxy*);
    } deviceListener = {&Impl::onDataOffer, &Impl::onSelection, &Impl::onFinished, &Impl::onPrimary};
    wl_proxy_add_listener(impl->device, reinterpret_cast<void (**)(void)>(const_cast<void*>(static_cast<const void*>(&deviceListener))),
                          impl.get());
    // The first selection events come with the device.
    if (!impl->roundtrip() || impl->finished) {
        if (reason)
            *reason = clipboard_texts::dataControlRefused();
        return nullptr;
    }
    Impl* raw = impl.get();
    impl->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(impl->connection->display()), QSocketNotifier::Read);
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [raw] {
        if (wl_display_dispatch(raw->connection->display()) < 0)
            raw->notifier->setEnabled(false);  // the compositor is gone
    });
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(impl)));
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataControlClipboard::~DataControlClipboard() = default;

bool DataControlClipboard::setText(const QString& text, Selection selection)
{
    const QByteArray utf8 = text.toUtf8();
    std::vector<std::pair<std::string, QByteArray>> formats;
    for (const auto& format : kTextFormats)
        formats.emplace_back(format, utf8);
    return impl_->offer(selection, std::move(formats));
}

QString DataControlClipboard::text(Selection selection) const
{
    impl_->dispatch();
    if (impl_->owns(selection)) {
        const auto& formats = impl_->of(selection).ours->formats;
        for (const auto& [format, bytes] : formats)
            if (format.starts_with("text/plain"))
                return QString::fromUtf8(bytes);
    }
    const Impl::Offer* offer = impl_->of(selection).current;
    if (!offer)
        return {};
    for (const auto& format : kTextFormats) {
        if (std::find(offer->formats.begin(), offer->formats.end(), format) == offer->formats.end())
            continue;
        if (auto data = impl_->receive(*offer, format))
            return QString::fromUtf8(*data);
    }
    return {};
}

int DataControlClipboard::fetchCount(Selection selection) const
{
    impl_->dispatch();
    return impl_->owns(selection) ? impl_->of(selection).ours->fetches : 0;
}

bool DataControlClipboard::ownsOffer(Selection selection) const
{
    impl_->dispatch();
    return impl_->owns(selection);
}

void DataControlClipboard::whenOwnerAnswers(Selection selection, std::function<void(bool answered)> answered)
{
    impl_->dispatch();
    const Impl::Offer* offer = impl_->owns(selection) ? nullptr : impl_->of(selection).current;
    if (!offer || offer->formats.empty()) {
        answered(true);
        return;
    }
    // A text format is small, and every owner serves one; else whatever it offers first.
    std::string format = offer->formats.front();
    for (const auto& text : kTextFormats) {
        if (std::find(offer->formats.begin(), offer->formats.end(), text) != offer->formats.end()) {
            format = text;
            break;
        }
    }
    const int readEnd = impl_->request(*offer, format);
    if (readEnd < 0) {
        answered(true);  // cannot ask: read as before
        return;
    }
    Scheduler* main = &MainThreadScheduler::instance();
    std::thread([readEnd, main, answered = std::move(answered)]() mutable {
        const auto start = std::chrono::steady_clock::now();
        const auto elapsedMs = [&start] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        };
        bool told = false;
        const auto tell = [&](bool result) {
            if (std::exchange(told, true))
                return;
            main->post([answered = std::move(answered), result] { answered(result); });
        };
        while (elapsedMs() < kOwnerDrainMs) {
            if (!told && elapsedMs() >= kOwnerAnswerMs)
                tell(false);
            pollfd p{readEnd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = read(readEnd, chunk, sizeof chunk);
            if (n >= 0)
                tell(true);  // it writes (or has written all): it answers
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
        }
        tell(false);
        close(readEnd);
    }).detach();
}

std::shared_ptr<ClipboardSnapshot> DataControlClipboard::snapshot(Selection selection) const
{
    impl_->dispatch();
    auto snapshot = std::make_shared<Snapshot>();
    if (impl_->owns(selection)) {
        snapshot->formats = impl_->of(selection).ours->formats;
        return snapshot;
    }
    const Impl::Offer* offer = impl_->of(selection).current;
    if (!offer)
        return snapshot;
    for (const auto& format : offer->formats) {
        if (auto data = impl_->receive(*offer, format))
            snapshot->formats.emplace_back(format, std::move(*data));
    }
    return snapshot;
}

void DataControlClipboard::restore(const std::shared_ptr<ClipboardSnapshot>& snapshot, Selection selection)
{
    const auto* saved = dynamic_cast<const Snapshot*>(snapshot.get());
    impl_->offer(selection, saved ? saved->formats : std::vector<std::pair<std::string, QByteArray>>{});
}

}  // namespace murmo
