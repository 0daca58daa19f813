#pragma once

#include <QDBusConnection>
#include <QString>

namespace murmo {

// libdbus stops reading a connection while the messages it has read but not yet freed add up to
// more than 63 MB, and reads again when enough of them are freed. Qt reads on its own thread but
// frees a method call's message on the main thread once the call is answered, and Qt cannot turn
// a connection's reading back on from there ("QSocketNotifier: Socket notifiers cannot be
// enabled or disabled from another thread"): one large message from a client (a 100 MB note
// text) or a flood of calls while the main thread is busy left Murmo deaf to every later call,
// and a quit waiting on the bus hung. The limit is lifted, so reading never stops; what a client
// may send is bounded by the bus's own message size limit, and each call is refused by the
// intents as it arrives. False (with the reason) when the connection has no libdbus connection.
bool liftReceiveThrottle(const QDBusConnection& bus, QString* problem = nullptr);

}  // namespace murmo
