#include "platform/windows/TaskbarPresence.h"
#include "platform/windows/XcbSupport.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace murmo {
namespace {

using xcb_support::internAtom;
using xcb_support::Reply;

std::vector<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

bool canLeaveTaskbar()
{
    return xcb_support::qtConnection() != nullptr;
}

void setTaskbarPresence(QWindow& window, bool inTaskbar)
{
    xcb_connection_t* connection = xcb_support::qtConnection();
    if (!connection)
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t type = internAtom(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t kind = internAtom(connection, inTaskbar ? "_NET_WM_WINDOW_TYPE_NORMAL" : "_NET_WM_WINDOW_TYPE_UTILITY");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (type == XCB_ATOM_NONE || kind == XCB_ATOM_NONE || state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32, 1, &kind);
    // A utility window of its own: owned by no other window, so none is left named when it turns
    // normal again.
    xcb_delete_property(connection, id, XCB_ATOM_WM_TRANSIENT_FOR);

    // The state property is the window's own while it is hidden (the window manager reads it at
    // the next showing) and where no window manager runs; a shown window asks the window manager.
    std::vector<xcb_atom_t> states = atomList(connection, id, state);
    states.erase(std::remove(states.begin(), states.end(), skipTaskbar), states.end());
    if (!inTaskbar)
        states.push_back(skipTaskbar);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    if (window.isVisible()) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = inTaskbar ? 0 : 1;  // _NET_WM_STATE_REMOVE, _NET_WM_STATE_ADD
        event.data.data32[1] = skipTaskbar;
        event.data.data32[3] = 1;  // from an application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

}  // namespace murmo
