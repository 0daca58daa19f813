#pragma once

#include <QByteArray>

class QWindow;

namespace murmo {

// X11 launchers show a busy cursor or a spinning entry from the moment they start a program
// until a window of it appears with the launch's startup id, or the program says the launch is
// complete. A second launch of Murmo only asks the running one to come forward, so no new window
// appears: the running one must end the launch itself, or the launcher keeps spinning until it
// gives up.

// The "remove" message of the freedesktop startup-notification protocol for `startupId`, with
// the value quoted when it holds a space, a quotation mark or a backslash.
QByteArray startupRemoveMessage(const QByteArray& startupId);

// Tells the launcher the launch `startupId` is complete and, when the launch brought a window
// forward, marks that window with the id (so the window manager can judge its focus request by
// the launch's time). Does nothing off X11 or for an empty id.
void completeStartup(QWindow* window, const QByteArray& startupId);

}  // namespace murmo
