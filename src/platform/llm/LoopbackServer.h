#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>
#include <vector>

namespace murmo::llm {

// A listening TCP socket as the kernel lists it in /proc/net/tcp and /proc/net/tcp6.
struct ListeningSocket {
    QHostAddress address;
    quint16 port = 0;
    quint32 ownerUid = 0;
};

// The sockets in the LISTEN state of one such table (the text of the file).
std::vector<ListeningSocket> parseListeningSockets(const QByteArray& table, bool ipv6);
// The sockets that could take a connection to `address`:`port`: one bound to that address, one
// bound to every address of its family, and for IPv4 a dual-stack IPv6 socket.
std::vector<ListeningSocket> listenersFor(const std::vector<ListeningSocket>& sockets, const QHostAddress& address,
                                          quint16 port);

// The loopback addresses the hosts file gives the name "localhost", in the file's order; the
// file's other names and every address off this computer are left out.
std::vector<QHostAddress> localhostAddresses(const QByteArray& hostsFile);

// The user ids of regular (login) accounts; every other id is a system account.
struct RegularAccounts {
    quint32 first = 1000;
    quint32 last = 60000;
    bool contains(quint32 uid) const { return uid >= first && uid <= last; }
};
// UID_MIN and UID_MAX of a login.defs text, where set.
RegularAccounts parseRegularAccounts(const QByteArray& loginDefs);

// Whom a local server belongs to, judged before any text is sent to it.
struct ServerCheck {
    // The literal address to connect to (a name is never handed to the resolver).
    QHostAddress address;
    // Set when a socket that could take the connection belongs to another regular user.
    std::optional<quint32> foreignOwner;
};

// What the checks read; the defaults read this computer's files.
struct LoopbackSystem {
    QByteArray tcp;
    QByteArray tcp6;
    QByteArray hosts;
    QByteArray loginDefs;
    quint32 ownUid = 0;

    static LoopbackSystem current();
};

// The literal loopback address for a host of a stored address ("127.0.0.1", "[::1]",
// "localhost"), or nothing when the host is not one. "localhost" takes the hosts file's address
// on which something listens on `port`, else its first; without an entry, 127.0.0.1.
std::optional<ServerCheck> checkLoopbackServer(const QString& host, quint16 port, const LoopbackSystem& system);

// The account name of a uid, or "uid N".
QString accountName(quint32 uid);

}  // namespace murmo::llm
