#include "platform/llm/LoopbackServer.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace murmo::llm {
namespace {

// The tables as an x86 (little-endian) kernel prints them. Port 11434 is 2CAA, 8080 is 1F90.
// tcp: 127.0.0.1:11434 listening (uid 999), 0.0.0.0:8080 listening (uid 1001), a connection
// to 127.0.0.1:11434 (uid 1000, not listening), 127.0.0.2:9000 (2328) listening (uid 1000).
const QByteArray tcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2CAA 00000000:0000 0A 00000000:00000000 00:00000000 00000000   999        0 1001 1 0 100 0 0 10 0\n"
    "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1002 1 0 100 0 0 10 0\n"
    "   2: 0100007F:D2F0 0100007F:2CAA 01 00000000:00000000 00:00000000 00000000  1000        0 1003 1 0 20 4 30 10 -1\n"
    "   3: 0200007F:2328 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1004 1 0 100 0 0 10 0\n";
// tcp6: ::1:11435 (2CAB) listening (uid 1001), :::9999 (270F) listening (uid 1002),
// ::ffff:127.0.0.1:7000 (1B58) listening (uid 1003).
const QByteArray tcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:2CAB 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2001 1 0 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:270F 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 2002 1 0 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:1B58 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 2003 1 0 100 0 0 10 0\n";

bool littleEndian()
{
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian;
}

TEST(LoopbackServer, TheSocketTablesGiveTheListenersWithTheirOwners)
{
    if (!littleEndian())
        GTEST_SKIP() << "the fixtures are a little-endian kernel's tables";
    const auto v4 = parseListeningSockets(tcpTable, false);
    ASSERT_EQ(v4.size(), 3u);  // the connection is not a listener
    EXPECT_EQ(v4[0].address, QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(v4[0].port, 11434);
    EXPECT_EQ(v4[0].ownerUid, 999u);
    EXPECT_EQ(v4[1].address, QHostAddress(QHostAddress::AnyIPv4));
    const auto v6 = parseListeningSockets(tcp6Table, true);
    ASSERT_EQ(v6.size(), 3u);
    EXPECT_EQ(v6[0].address, QHostAddress(QStringLiteral("::1")));
    EXPECT_EQ(v6[0].port, 11435);
    EXPECT_EQ(v6[2].address, QHostAddress(QStringLiteral("::ffff:127.0.0.1")));
    EXPECT_TRUE(parseListeningSockets("header only\n", false).empty());
    EXPECT_TRUE(parseListeningSockets("h\n   0: zz:2CAA 00000000:0000 0A 0:0 0:0 0 1 0 1\n", false).empty());
}

TEST(LoopbackServer, OnlyAnotherRegularUsersServerIsRefused)
{
    if (!littleEndian())
        GTEST_SKIP() << "the fixtures are a little-endian kernel's tables";
    struct Case {
        const char* host;
        quint16 port;
        const char* address;  // nullptr: not a loopback host at all
        std::optional<quint32> foreignOwner;
    };
    const Case cases[] = {
        {"127.0.0.1", 11434, "127.0.0.1", std::nullopt},  // a system account's (Ollama's own user)
        {"127.0.0.1", 8080, "127.0.0.1", 1001},            // another user listening on every address
        {"127.0.0.2", 9000, "127.0.0.2", std::nullopt},    // this user's
        {"127.0.0.1", 9999, "127.0.0.1", 1002},            // a dual-stack socket on "::" takes IPv4 too
        {"127.0.0.1", 7000, "127.0.0.1", 1003},            // an IPv4-mapped listener
        {"[::1]", 11435, "::1", 1001},
        {"[::1]", 8080, "::1", std::nullopt},              // an IPv4 socket never takes IPv6
        {"127.0.0.1", 4321, "127.0.0.1", std::nullopt},    // nothing listens: the connection fails
        {"[::ffff:127.0.0.1]", 8080, "127.0.0.1", 1001},
        {"localhost", 11435, "::1", 1001},                 // the hosts file's address that listens
        {"localhost", 11434, "127.0.0.1", std::nullopt},
        {"LocalHost", 4321, "127.0.0.1", std::nullopt},    // nothing listens: the first entry
        {"localhost.", 11434, nullptr, std::nullopt},       // would be asked of a name server
        {"localhost.localdomain", 11434, nullptr, std::nullopt},
        {"10.0.0.1", 11434, nullptr, std::nullopt},
    };
    LoopbackSystem system;
    system.tcp = tcpTable;
    system.tcp6 = tcp6Table;
    system.hosts = "# comment localhost\n127.0.0.1\tlocalhost\n10.1.2.3 localhost\n::1 localhost ip6-localhost\n";
    system.loginDefs = "UID_MIN 1000\n#UID_MIN 5\nUID_MAX 60000\n";
    system.ownUid = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        const auto check = checkLoopbackServer(QString::fromLatin1(c.host), c.port, system);
        if (!c.address) {
            EXPECT_FALSE(check.has_value());
            continue;
        }
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(check->address, QHostAddress(QString::fromLatin1(c.address)));
        EXPECT_EQ(check->foreignOwner, c.foreignOwner);
    }
}

TEST(LoopbackServer, LocalhostMeansTheHostsFilesLoopbackEntriesOrElse127001)
{
    EXPECT_EQ(localhostAddresses("127.0.1.1 mybox\n192.168.1.5 localhost\n::1 ip6-localhost localhost # v6\n"),
              (std::vector<QHostAddress>{QHostAddress(QStringLiteral("::1"))}));
    LoopbackSystem system;
    const auto check = checkLoopbackServer(QStringLiteral("localhost"), 11434, system);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->address, QHostAddress(QStringLiteral("127.0.0.1")));
}

TEST(LoopbackServer, RegularAccountsFollowLoginDefs)
{
    const RegularAccounts standard = parseRegularAccounts({});
    EXPECT_FALSE(standard.contains(0));
    EXPECT_FALSE(standard.contains(999));
    EXPECT_TRUE(standard.contains(1000));
    EXPECT_FALSE(standard.contains(65534));  // nobody
    const RegularAccounts site = parseRegularAccounts("UID_MIN\t500\nUID_MAX 2000\n");
    EXPECT_TRUE(site.contains(500));
    EXPECT_FALSE(site.contains(2001));
}

}  // namespace
}  // namespace murmo::llm
