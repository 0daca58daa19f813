#include "core/QtScheduler.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/X11SelectionProbe.h"
#include "platform/wayland/WaylandConnection.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace murmo {

namespace {

// Our offer on the clipboard. Another application's paste makes the platform ask it for data,
// which is how a paste that is under way is told from one that never happened.
class TrackedMimeData final : public QMimeData {
public:
    explicit TrackedMimeData(std::shared_ptr<std::atomic<int>> fetches) : fetches_(std::move(fetches)) {}
    void setInternalRead(bool internal) { internal_ = internal; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (!internal_)
            fetches_->fetch_add(1);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<std::atomic<int>> fetches_;
    bool internal_ = false;
};

class Snapshot final : public ClipboardSnapshot {
public:
    std::vector<std::pair<QString, QByteArray>> formats;
};

// On X11 a selection is taken with the time of the owner's last X event, and the server
// refuses it when another application took the clipboard later. A process that has seen no
// input for a while (Murmo sits in the tray) would then fail to take the clipboard and the
// paste would insert the user's old contents. Touching a property of a hidden window of ours
// brings a fresh server time into Qt before each take.
class X11TimeRefresher final : public QAbstractNativeEventFilter {
public:
    X11TimeRefresher()
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return;
        connection_ = x11->connection();
        window_ = std::make_unique<QWindow>();
        window_->create();
        const QByteArray name("_MURMO_TIMESTAMP");
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
        if (reply) {
            atom_ = reply->atom;
            free(reply);
        }
        qGuiApp->installNativeEventFilter(this);
    }
    ~X11TimeRefresher() override
    {
        if (connection_ && qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }

    void refresh()
    {
        if (!connection_ || !atom_)
            return;
        seen_ = false;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window_->winId()), atom_,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection_);
        QDeadlineTimer deadline(200);
        while (!seen_ && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->atom == atom_ && window_ && notify->window == static_cast<xcb_window_t>(window_->winId()))
                seen_ = true;
        }
        return false;  // Qt still handles it, taking the time from it
    }

private:
    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<QWindow> window_;
    xcb_atom_t atom_ = 0;
    bool seen_ = false;
};

// Who fetches our offer. Qt does not say which application asked for the clipboard's data; a
// clipboard manager copies every new offer at once, and taking its read for the target's paste
// would call a paste done that never happened. On X11 each request names the requestor's window,
// and two windows belong to one client when they share its resource-id base (the id's bits
// outside the server's resource-id mask).
class X11FetchWatch final : public QAbstractNativeEventFilter {
public:
    using Fetched = std::function<void(Selection, quint32 client)>;

    explicit X11FetchWatch(Fetched fetched) : fetched_(std::move(fetched))
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return;
        connection_ = x11->connection();
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        if (!setup || !setup->resource_id_mask)
            return;
        mask_ = setup->resource_id_mask;
        clipboard_ = intern("CLIPBOARD");
        for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"})
            if (const xcb_atom_t atom = intern(name))
                notData_.push_back(atom);
        qGuiApp->installNativeEventFilter(this);
        watching_ = true;
    }
    ~X11FetchWatch() override
    {
        if (watching_ && qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }
    X11FetchWatch(const X11FetchWatch&) = delete;
    X11FetchWatch& operator=(const X11FetchWatch&) = delete;

    bool isWatching() const { return watching_; }
    // The client a window belongs to.
    quint32 clientOf(quint64 window) const { return static_cast<quint32>(window) & ~mask_; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        // Asking which formats there are is not fetching the text.
        if (std::find(notData_.begin(), notData_.end(), request->target) != notData_.end())
            return false;
        if (request->selection == XCB_ATOM_PRIMARY)
            fetched_(Selection::primary, clientOf(request->requestor));
        else if (clipboard_ && request->selection == clipboard_)
            fetched_(Selection::clipboard, clientOf(request->requestor));
        return false;  // Qt answers it
    }

private:
    xcb_atom_t intern(const char* name) const
    {
        const QByteArray bytes(name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(bytes.size()), bytes.constData()), nullptr);
        if (!reply)
            return 0;
        const xcb_atom_t atom = reply->atom;
        free(reply);
        return atom;
    }

    Fetched fetched_;
    xcb_connection_t* connection_ = nullptr;
    quint32 mask_ = 0;
    xcb_atom_t clipboard_ = 0;
    std::vector<xcb_atom_t> notData_;
    bool watching_ = false;
};

// On X11, Qt asks another selection owner for its data on the main thread and waits up to five
// seconds for each answer; a probe from a thread of its own learns first whether it answers.
std::unique_ptr<X11SelectionProbe> makeSelectionProbe()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(x11->connection());
    if (!setup)
        return nullptr;
    return std::make_unique<X11SelectionProbe>(MainThreadScheduler::instance(), setup->resource_id_base);
}

class QtClipboard final : public Clipboard {
public:
    QString name() const override { return QStringLiteral("qt"); }

    void whenOwnerAnswers(Selection selection, std::function<void(bool answered)> answered) override
    {
        // Qt reads its own offer without asking anyone. There is no probe without X11: Qt's Wayland
        // clipboard gives a silent owner about a second per format, and reads only with the focus.
        if (!selectionProbe_ || !available(selection) || ownsSelection(selection)) {
            answered(true);
            return;
        }
        selectionProbe_->ask(selection, std::move(answered));
    }

    bool setText(const QString& text, Selection selection) override
    {
        if (!available(selection))
            return false;
        timeRefresher_.refresh();
        Offer& offer = offerFor(selection);
        offer.fetches = std::make_shared<std::atomic<int>>(0);
        offer.fetchedBy.clear();
        auto* data = new TrackedMimeData(offer.fetches);
        data->setText(text);
        offer.data = data;
        QGuiApplication::clipboard()->setMimeData(data, mode(selection));
        return taken();
    }

    bool replaceOfferedText(const QString& text, Selection selection) override
    {
        if (!ownsOffer(selection))
            return false;
        offerFor(selection).data->setText(text);
        return true;
    }

    QString text(Selection selection) const override
    {
        if (!available(selection))
            return {};
        timeRefresher_.refresh();
        return QGuiApplication::clipboard()->text(mode(selection));
    }

    int fetchCount(Selection selection) const override
    {
        const Offer& offer = offerFor(selection);
        return offer.fetches && ownsOffer(selection) ? offer.fetches->load() : 0;
    }

    std::optional<int> fetchCountBy(quint64 windowId, Selection selection) const override
    {
        if (!fetchWatch_.isWatching() || wayland::isWaylandSession() || !windowId)
            return std::nullopt;
        if (!ownsOffer(selection))
            return 0;
        const Offer& offer = offerFor(selection);
        const quint32 client = fetchWatch_.clientOf(windowId);
        return static_cast<int>(std::count(offer.fetchedBy.begin(), offer.fetchedBy.end(), client));
    }

    bool ownsOffer(Selection selection) const override
    {
        const Offer& offer = offerFor(selection);
        return available(selection) && offer.data &&
               QGuiApplication::clipboard()->mimeData(mode(selection)) == static_cast<const QMimeData*>(offer.data.data());
    }

    std::shared_ptr<ClipboardSnapshot> snapshot(Selection selection) const override
    {
        auto snapshot = std::make_shared<Snapshot>();
        if (!available(selection))
            return snapshot;
        // Asking another owner for its data needs a current time as well.
        timeRefresher_.refresh();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode(selection));
        if (!data)
            return snapshot;
        const Offer& offer = offerFor(selection);
        const bool ours = ownsOffer(selection);
        if (ours)
            offer.data->setInternalRead(true);
        for (const QString& format : data->formats()) {
            // Formats Qt keeps for itself are rebuilt from the others when set again.
            if (format.startsWith(QLatin1String("application/x-qt-")))
                continue;
            // Selection protocol targets (TARGETS, TIMESTAMP, MULTIPLE...) are not contents.
            if (!format.contains(QLatin1Char('/')))
                continue;
            snapshot->formats.emplace_back(format, data->data(format));
        }
        if (ours)
            offer.data->setInternalRead(false);
        return snapshot;
    }

    void restore(const std::shared_ptr<ClipboardSnapshot>& snapshot, Selection selection) override
    {
        if (!available(selection))
            return;
        auto* saved = dynamic_cast<Snapshot*>(snapshot.get());
        Offer& offer = offerFor(selection);
        offer.data = nullptr;
        offer.fetches.reset();
        offer.fetchedBy.clear();
        timeRefresher_.refresh();
        if (!saved || saved->formats.empty()) {
            QGuiApplication::clipboard()->clear(mode(selection));
            return;
        }
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : saved->formats)
            data->setData(format, bytes);
        QGuiApplication::clipboard()->setMimeData(data, mode(selection));
    }

private:
    // A Wayland compositor gives the clipboard only to the client with the keyboard focus (an
    // Xwayland client included) and says nothing when it refuses: Qt keeps the offer as if it
    // had been taken. Without a window of ours in front the copy cannot have been made.
    static bool taken()
    {
        if (!wayland::isWaylandSession())
            return true;
        return QGuiApplication::focusWindow() != nullptr;
    }

    struct Offer {
        QPointer<TrackedMimeData> data;
        std::shared_ptr<std::atomic<int>> fetches;
        std::vector<quint32> fetchedBy;  // the clients that asked for its data, once per request
    };

    static QClipboard::Mode mode(Selection selection)
    {
        return selection == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
    }
    static bool ownsSelection(Selection selection)
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return selection == Selection::primary ? clipboard->ownsSelection() : clipboard->ownsClipboard();
    }
    static bool available(Selection selection)
    {
        return selection == Selection::clipboard || QGuiApplication::clipboard()->supportsSelection();
    }
    Offer& offerFor(Selection selection) { return selection == Selection::primary ? primary_ : clipboard_; }
    const Offer& offerFor(Selection selection) const { return selection == Selection::primary ? primary_ : clipboard_; }

    mutable X11TimeRefresher timeRefresher_;
    std::unique_ptr<X11SelectionProbe> selectionProbe_ = makeSelectionProbe();
    Offer clipboard_;
    Offer primary_;
    X11FetchWatch fetchWatch_{[this](Selection selection, quint32 client) {
        Offer& offer = offerFor(selection);
        if (offer.data)
            offer.fetchedBy.push_back(client);
    }};
};

}  // namespace

std::unique_ptr<Clipboard> createQtClipboard()
{
    return std::make_unique<QtClipboard>();
}

}  // namespace murmo
