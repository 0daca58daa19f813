#include "platform/llm/LoopbackServer.h"

#include <QFile>
#include <QList>

#include <pwd.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace murmo::llm {

namespace {

// The kernel prints each 32-bit word of an address in the machine's own byte order, so the
// bytes of the parsed number, as this machine stores it, are the address's bytes in order.
std::optional<QHostAddress> parseAddress(const QByteArray& hex, bool ipv6)
{
    const qsizetype words = ipv6 ? 4 : 1;
    if (hex.size() != words * 8)
        return std::nullopt;
    quint8 bytes[16] = {};
    for (qsizetype i = 0; i < words; ++i) {
        bool ok = false;
        const quint32 word = hex.mid(i * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes + i * 4, &word, 4);
    }
    if (!ipv6) {
        quint32 networkOrder = 0;
        std::memcpy(&networkOrder, bytes, 4);
        return QHostAddress(ntohl(networkOrder));
    }
    return QHostAddress(bytes);
}

bool isLoopbackAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return (v4 >> 24) == 127;
    return address.isLoopback();
}

// An IPv4-mapped IPv6 address as the IPv4 address it stands for.
QHostAddress unmapped(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

QByteArray readAll(const char* path)
{
    QFile file(QString::fromLatin1(path));
    // /proc files report no size: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QHostAddress> literalLoopback(const QString& host)
{
    QString name = host.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    QHostAddress address;
    if (!address.setAddress(name) || !isLoopbackAddress(address))
        return std::nullopt;
    return unmapped(address);
}

// The whitespace-separated fields of a configuration line, without its comment.
QList<QByteArray> fieldsOf(QByteArray line)
{
    if (const qsizetype hash = line.indexOf('#'); hash >= 0)
        line.truncate(hash);
    return line.simplified().split(' ');
}

}  // namespace

std::vector<ListeningSocket> parseListeningSockets(const QByteArray& table, bool ipv6)
{
    std::vector<ListeningSocket> sockets;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {  // the first line names the columns
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8 || fields[3] != "0A")
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        if (local.size() != 2)
            continue;
        bool portOk = false;
        bool uidOk = false;
        const uint port = local[1].toUInt(&portOk, 16);
        const uint uid = fields[7].toUInt(&uidOk, 10);
        const auto address = parseAddress(local[0], ipv6);
        if (!address || !portOk || !uidOk || port > 0xFFFF)
            continue;
        sockets.push_back({*address, static_cast<quint16>(port), uid});
    }
    return sockets;
}

std::vector<ListeningSocket> listenersFor(const std::vector<ListeningSocket>& sockets, const QHostAddress& address,
                                          quint16 port)
{
    const QHostAddress target = unmapped(address);
    const bool ipv4 = target.protocol() == QAbstractSocket::IPv4Protocol;
    std::vector<ListeningSocket> reachable;
    for (const ListeningSocket& socket : sockets) {
        if (socket.port != port)
            continue;
        const QHostAddress bound = unmapped(socket.address);
        const bool sameFamily = bound.protocol() == target.protocol();
        const bool any = bound == QHostAddress(QHostAddress::AnyIPv4) || bound == QHostAddress(QHostAddress::AnyIPv6);
        // A socket on "::" takes IPv4 connections too unless it is IPv6-only, which the
        // table does not tell: count it.
        const bool anyV6 = bound == QHostAddress(QHostAddress::AnyIPv6);
        if ((sameFamily && (bound == target || any)) || (ipv4 && anyV6))
            reachable.push_back(socket);
    }
    return reachable;
}

std::vector<QHostAddress> localhostAddresses(const QByteArray& hostsFile)
{
    std::vector<QHostAddress> addresses;
    for (const QByteArray& line : hostsFile.split('\n')) {
        const QList<QByteArray> fields = fieldsOf(line);
        if (fields.size() < 2)
            continue;
        bool named = false;
        for (qsizetype i = 1; i < fields.size(); ++i)
            named = named || fields[i].compare("localhost", Qt::CaseInsensitive) == 0;
        QHostAddress address;
        if (!named || !address.setAddress(QString::fromLatin1(fields[0])) || !isLoopbackAddress(address))
            continue;
        const QHostAddress usable = unmapped(address);
        if (std::find(addresses.begin(), addresses.end(), usable) == addresses.end())
            addresses.push_back(usable);
    }
    return addresses;
}

RegularAccounts parseRegularAccounts(const QByteArray& loginDefs)
{
    RegularAccounts accounts;
    for (const QByteArray& line : loginDefs.split('\n')) {
        const QList<QByteArray> fields = fieldsOf(line);
        if (fields.size() < 2)
            continue;
        bool ok = false;
        const uint value = fields[1].toUInt(&ok, 10);
        if (!ok)
            continue;
        if (fields[0] == "UID_MIN")
            accounts.first = value;
        else if (fields[0] == "UID_MAX")
            accounts.last = value;
    }
    return accounts;
}

LoopbackSystem LoopbackSystem::current()
{
    return {readAll("/proc/net/tcp"), readAll("/proc/net/tcp6"), readAll("/etc/hosts"), readAll("/etc/login.defs"),
            static_cast<quint32>(geteuid())};
}

std::optional<ServerCheck> checkLoopbackServer(const QString& host, quint16 port, const LoopbackSystem& system)
{
    std::vector<ListeningSocket> sockets = parseListeningSockets(system.tcp, false);
    for (ListeningSocket& socket : parseListeningSockets(system.tcp6, true))
        sockets.push_back(std::move(socket));

    std::vector<QHostAddress> candidates;
    if (const auto literal = literalLoopback(host)) {
        candidates.push_back(*literal);
    } else if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        candidates = localhostAddresses(system.hosts);
        // The name always means this computer (RFC 6761); it never goes to a name server.
        if (candidates.empty())
            candidates.push_back(QHostAddress(QHostAddress::LocalHost));
    } else {
        return std::nullopt;
    }

    ServerCheck check{candidates.front(), std::nullopt};
    for (const QHostAddress& candidate : candidates) {
        if (!listenersFor(sockets, candidate, port).empty()) {
            check.address = candidate;
            break;
        }
    }
    const RegularAccounts regular = parseRegularAccounts(system.loginDefs);
    for (const ListeningSocket& socket : listenersFor(sockets, check.address, port)) {
        if (socket.ownerUid != system.ownUid && regular.contains(socket.ownerUid)) {
            check.foreignOwner = socket.ownerUid;
            break;
        }
    }
    return check;
}

QString accountName(quint32 uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

}  // namespace murmo::llm
