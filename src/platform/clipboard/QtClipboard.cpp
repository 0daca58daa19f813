#include "platform/clipboard/Clipboard.h"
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

#include <atomic>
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

class QtClipboard final : public Clipboard {
public:
    QString name() const override { return QStringLiteral("qt"); }

    bool setText(const QString& text, Selection selection) override
    {
        if (!available(selection))
            return false;
        timeRefresher_.refresh();
        Offer& offer = offerFor(selection);
        offer.fetches = std::make_shared<std::atomic<int>>(0);
        auto* data = new TrackedMimeData(offer.fetches);
        data->setText(text);
        offer.data = data;
        QGuiApplication::clipboard()->setMimeData(data, mode(selection));
        return taken();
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
    };

    static QClipboard::Mode mode(Selection selection)
    {
        return selection == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
    }
    static bool available(Selection selection)
    {
        return selection == Selection::clipboard || QGuiApplication::clipboard()->supportsSelection();
    }
    Offer& offerFor(Selection selection) { return selection == Selection::primary ? primary_ : clipboard_; }
    const Offer& offerFor(Selection selection) const { return selection == Selection::primary ? primary_ : clipboard_; }

    mutable X11TimeRefresher timeRefresher_;
    Offer clipboard_;
    Offer primary_;
};

}  // namespace

std::unique_ptr<Clipboard> createQtClipboard()
{
    return std::make_unique<QtClipboard>();
}

}  // namespace murmo
