#pragma once

// What this folder's X11 code shares on Qt's own connection to the X server. Included by .cpp
// files only: the XCB headers stay out of the facility's interface.

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace murmo::xcb_support {

// A reply XCB allocated, freed with it.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The atom of `name`, made when the server has none yet; XCB_ATOM_NONE when the server did not answer.
inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Qt's connection to the X server; null on another platform.
inline xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace murmo::xcb_support
