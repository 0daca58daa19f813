#include "platform/clipboard/X11SelectionProbe.h"

#include "core/Diagnostics.h"
#include "core/QtScheduler.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace murmo {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

// A connection of the probe's own with an unmapped window to receive the owners' answers. Used on
// the probe's thread only; opened there on first use, as connecting waits for the server.
struct X11SelectionProbe::Connection {
    explicit Connection(quint32 ownClient) : ownClient(ownClient) {}
    ~Connection() { close(); }

    bool open()
    {
        if (connection && !xcb_connection_has_error(connection))
            return true;
        close();
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            diag::systemLog("Insertion", diag::Level::Notice,
                            QStringLiteral("Clipboard: cannot open a connection to ask selection owners"));
            close();
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        clientMask = setup->resource_id_mask;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard = internAtom(connection, "CLIPBOARD");
        targets = internAtom(connection, "TARGETS");
        property = internAtom(connection, "_MURMO_OWNER_PROBE");
        return clipboard && targets && property;
    }

    void close()
    {
        if (connection)
            xcb_disconnect(connection);
        connection = nullptr;
    }

    bool ask(Selection which)
    {
        if (!open())
            return true;  // nothing can be asked: the clipboard reads as it always has
        const xcb_atom_t selection = which == Selection::primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : clipboard;
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
        if (!reply)
            return true;
        const xcb_window_t owner = reply->owner;
        std::free(reply);
        if (owner == XCB_NONE || (owner & ~clientMask) == ownClient)
            return true;
        // Answers to an earlier question came late; the one to this comes after them.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
        xcb_convert_selection(connection, window, selection, targets, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        const auto deadline = std::chrono::steady_clock::now() + answerLimit;
        while (!xcb_connection_has_error(connection)) {
            bool answered = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                    answered = answered || (notify->requestor == window && notify->selection == selection);
                }
                std::free(event);
            }
            if (answered) {
                xcb_delete_property(connection, window, property);
                xcb_flush(connection);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        }
        return true;  // the server went away: there is nothing left to wait for
    }

    quint32 ownClient;
    quint32 clientMask = 0;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
};

X11SelectionProbe::X11SelectionProbe(Scheduler& main, quint32 ownClient)
    : main_(main),
      connection_(std::make_shared<Connection>(ownClient)),
      queue_(std::make_unique<SerialQueue>("com.murmo.clipboard.owners"))
{
}

X11SelectionProbe::~X11SelectionProbe()
{
    // Drops the questions not yet asked; one being asked is waited for, at most answerLimit.
    queue_.reset();
}

void X11SelectionProbe::ask(Selection selection, std::function<void(bool)> answered)
{
    queue_->post([connection = connection_, selection, main = &main_, alive = std::weak_ptr<int>(alive_),
                  answered = std::move(answered)] {
        const bool result = connection->ask(selection);
        main->post([alive, result, answered] {
            if (!alive.expired())
                answered(result);
        });
    });
}

}  // namespace murmo
