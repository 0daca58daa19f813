// A language model server of another user of this computer on a loopback port: the test makes
// the listening socket under another user id (a socket belongs to the file-system user id of the
// thread that creates it), which needs root, as the suite has on CI.

#include "platform/llm/LocalEndpointLanguageModel.h"
#include "platform/llm/LoopbackServer.h"

#include "core/ManualScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "fakes/FakeChatEndpoint.h"
#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo::llm {
namespace {

// A socket listening on 127.0.0.1 that belongs to `uid`; -1 where this process may not do that.
int listenAs(uid_t uid)
{
    const int before = setfsuid(uid);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setfsuid(static_cast<uid_t>(before));
    if (fd < 0)
        return -1;
    struct stat info {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::fstat(fd, &info) != 0 || info.st_uid != uid
        || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(OtherUsersServer, GetsNoTextAndTheReasonSaysWhoseItIs)
{
    struct Case {
        uid_t owner;
        bool refused;
    };
    // 4321: a regular account's id that is not ours; 999: a system account's, as a packaged
    // Ollama service runs under its own system user.
    const Case cases[] = {{4321, true}, {999, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        const int fd = listenAs(c.owner);
        if (fd < 0)
            GTEST_SKIP() << "making a socket as another user needs root";
        test::FakeChatEndpoint endpoint(test::FakeChatEndpoint::ListeningSocket{fd});
        endpoint.onChatContent([](const test::FakeChatEndpoint::Request&) { return QStringLiteral("Private Title"); });
        auto settings = SettingsStore::inMemory();
        ManualScheduler scheduler;
        LocalEndpointLanguageModel model(*settings, scheduler, {});
        settings->setString(settings_keys::languageModelAddress, endpoint.address());
        bool refreshed = false;
        model.refresh(nullptr, [&] { refreshed = true; });
        ASSERT_TRUE(test::waitUntil([&] { return refreshed; }));

        if (!c.refused) {
            EXPECT_TRUE(model.availability().available);
            continue;
        }
        EXPECT_EQ(model.availability(),
                  LanguageModelAvailability::unavailable(UnavailableReason::otherUsersServer, accountName(c.owner)));
        std::optional<LanguageModelResponse> response;
        model.respond(QStringLiteral("Title this."), QStringLiteral("my private words"), {}, nullptr,
                      [&](const LanguageModelResponse& r) { response = r; });
        ASSERT_TRUE(test::waitUntil([&] { return response.has_value(); }));
        EXPECT_TRUE(response->error.has_value());
        EXPECT_EQ(endpoint.connectionsBeforeOneOfOurOwn(), 0);
    }
}

}  // namespace
}  // namespace murmo::llm
