#include "platform/windows/StartupNotification.h"
#include "platform/windows/XcbSupport.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace murmo {

namespace {

using xcb_support::internAtom;

}  // namespace

QByteArray startupRemoveMessage(const QByteArray& startupId)
{
    QByteArray value = startupId;
    if (value.contains(' ') || value.contains('"') || value.contains('\\')) {
        value.replace('\\', "\\\\").replace('"', "\\\"");
        value = '"' + value + '"';
    }
    return "remove: ID=" + value;
}

void completeStartup(QWindow* window, const QByteArray& startupId)
{
    if (startupId.isEmpty())
        return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // The protocol wants the message to come from a window of the sender.
    std::unique_ptr<QWindow> sender;
    if (!window) {
        sender = std::make_unique<QWindow>();
        window = sender.get();
    }
    const auto windowId = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    const xcb_atom_t idProperty = internAtom(connection, "_NET_STARTUP_ID");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    if (!sender && idProperty != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, windowId, idProperty, utf8, 8,
                            static_cast<uint32_t>(startupId.size()), startupId.constData());

    // The message travels in pieces of 20 bytes to the root window, its terminating NUL included.
    QByteArray message = startupRemoveMessage(startupId);
    message.append('\0');
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = windowId;
        event.type = offset == 0 ? begin : more;
        const auto length = static_cast<size_t>(std::min<qsizetype>(20, message.size() - offset));
        std::memcpy(event.data.data8, message.constData() + offset, length);
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

}  // namespace murmo
