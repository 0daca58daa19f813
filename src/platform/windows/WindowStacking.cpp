#include "platform/windows/WindowStacking.h"
#include "platform/windows/XcbSupport.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace murmo {
namespace {

using xcb_support::internAtom;
using xcb_support::Reply;

xcb_window_t activeWindow(xcb_connection_t* connection, xcb_window_t root)
{
    const xcb_atom_t active = internAtom(connection, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

xcb_window_t parentOf(xcb_connection_t* connection, xcb_window_t window)
{
    Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr),
                                        &std::free);
    return reply ? reply->parent : xcb_window_t(XCB_WINDOW_NONE);
}

}  // namespace

void stackBelowActiveWindow(QWindow& window)
{
    xcb_connection_t* connection = xcb_support::qtConnection();
    if (!connection)
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t front = activeWindow(connection, root);
    if (front == XCB_WINDOW_NONE || front == id)
        return;

    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = internAtom(connection, "_NET_RESTACK_WINDOW");
    event.data.data32[0] = 2;  // from a pager: window managers honour it
    event.data.data32[1] = front;
    event.data.data32[2] = XCB_STACK_MODE_BELOW;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // No window manager between them: both are the root's children, and the server restacks.
    if (parentOf(connection, front) == root && parentOf(connection, id) == root) {
        const uint32_t values[] = {front, XCB_STACK_MODE_BELOW};
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    xcb_flush(connection);
}

}  // namespace murmo
