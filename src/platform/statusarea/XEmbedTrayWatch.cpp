#include "platform/statusarea/XEmbedTrayWatch.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace murmo::statusarea {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::uint32_t internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

}  // namespace

XEmbedTrayWatch::XEmbedTrayWatch(const QByteArray& display, QObject* parent) : QObject(parent)
{
    int screenNumber = 0;
    connection_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!connection_ || xcb_connection_has_error(connection_))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return;
    root_ = screens.data->root;
    selection_ = internAtom(connection_, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    manager_ = internAtom(connection_, "MANAGER");
    // A new tray's MANAGER message goes to the root window with StructureNotify.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    findOwner();
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

XEmbedTrayWatch::~XEmbedTrayWatch()
{
    notifier_.reset();
    if (connection_)
        xcb_disconnect(connection_);
}

void XEmbedTrayWatch::findOwner()
{
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr), &std::free);
    owner_ = reply ? reply->owner : 0;
    if (owner_) {
        // The tray's end is its window's end.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, owner_, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(connection_);
}

void XEmbedTrayWatch::readEvents()
{
    const bool before = isTrayPresent();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == manager_ && message->format == 32 && message->data.data32[1] == selection_)
                findOwner();
        } else if (type == XCB_DESTROY_NOTIFY) {
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == owner_)
                findOwner();
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        // The X server is gone: no tray any more, and nothing more to read.
        notifier_.reset();
        owner_ = 0;
    }
    if (isTrayPresent() != before)
        emit trayChanged(isTrayPresent());
}

}  // namespace murmo::statusarea
