#include "platform/llm/LocalEndpointLanguageModel.h"

#include "core/ManualScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "fakes/FakeChatEndpoint.h"
#include "support/QtTestUtils.h"

#include <QNetworkInterface>

#include <gtest/gtest.h>

namespace murmo::llm {
namespace {

using test::FakeChatEndpoint;

constexpr auto probeTimeout = std::chrono::seconds(3);
constexpr auto requestTimeout = std::chrono::seconds(20);

struct Rig {
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    ManualScheduler scheduler;
    LocalEndpointLanguageModel model{*settings, scheduler, {probeTimeout, requestTimeout}};

    void refreshAndWait()
    {
        bool done = false;
        model.refresh(nullptr, [&] { done = true; });
        EXPECT_FALSE(done) << "a refresh never completes inside the call";
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    }

    LanguageModelResponse respond(const QString& prompt, GenerationOptions options = {})
    {
        std::optional<LanguageModelResponse> response;
        model.respond(QStringLiteral("Be brief."), prompt, options, nullptr,
                      [&](const LanguageModelResponse& r) { response = r; });
        EXPECT_TRUE(test::waitUntil([&] { return response.has_value(); }));
        return response.value_or(LanguageModelResponse{});
    }
};

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

TEST(LanguageModelAddress, OnlyThisComputerIsAccepted)
{
    struct Case {
        const char* stored;
        const char* base;  // nullptr: refused for the reason below
        UnavailableReason problem = UnavailableReason::addressRefused;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.4.5.6:1234/v1/", "http://127.4.5.6:1234"},
        {"http://localhost:11434/", "http://localhost:11434"},
        {"http://LOCALHOST:11434", "http://localhost:11434"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://[::ffff:127.0.0.1]:8080", "http://[::ffff:127.0.0.1]:8080"},
        {"https://127.0.0.1:8443/llm/v1", "https://127.0.0.1:8443/llm"},
        {"http://10.0.0.5:8080", nullptr},
        {"http://0.0.0.0:8080", nullptr},
        {"http://128.0.0.1:8080", nullptr},
        {"http://example.com", nullptr},
        {"http://localhost.example.com:8080", nullptr},
        {"http://127.0.0.1.nip.io:8080", nullptr},
        {"http://[::2]:8080", nullptr},
        {"http://localhost.:11434", nullptr},  // a name server would answer for it
        {"ftp://127.0.0.1/", nullptr, UnavailableReason::addressInvalid},
        {"not a url", nullptr, UnavailableReason::addressInvalid},
        {"http://", nullptr, UnavailableReason::addressInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        UnavailableReason problem = UnavailableReason::other;
        const std::optional<QUrl> base = endpointBase(QString::fromLatin1(c.stored), &problem);
        if (c.base) {
            ASSERT_TRUE(base.has_value());
            EXPECT_EQ(base->toString(), QString::fromLatin1(c.base));
        } else {
            EXPECT_FALSE(base.has_value());
            EXPECT_EQ(problem, c.problem);
        }
    }
}

TEST(LocalEndpointLanguageModel, AvailabilityFollowsWhatTheEndpointSays)
{
    struct Case {
        const char* name;
        std::function<void(FakeChatEndpoint&, SettingsStore&)> arrange;
        LanguageModelAvailability expected;
    };
    const Case cases[] = {
        {"a model is served and named nowhere: it is the one chosen", [](FakeChatEndpoint&, SettingsStore&) {},
         LanguageModelAvailability::makeAvailable(QStringLiteral("test-model"))},
        {"with no name stored the first model that can chat is chosen",
         [](FakeChatEndpoint& e, SettingsStore&) {
             e.setModels({QStringLiteral("nomic-embed-text"), QStringLiteral("llama3.2"), QStringLiteral("qwen3")});
             e.setCapabilities(QStringLiteral("nomic-embed-text"), {QStringLiteral("embedding")});
             e.setCapabilities(QStringLiteral("llama3.2"), {QStringLiteral("completion"), QStringLiteral("tools")});
         },
         LanguageModelAvailability::makeAvailable(QStringLiteral("llama3.2"))},
        {"only embedding models",
         [](FakeChatEndpoint& e, SettingsStore&) {
             e.setModels({QStringLiteral("nomic-embed-text")});
             e.setCapabilities(QStringLiteral("nomic-embed-text"), {QStringLiteral("embedding")});
         },
         LanguageModelAvailability::unavailable(UnavailableReason::noChatModel, QStringLiteral("<address>"))},
        {"a named model is used as named, whatever it can do",
         [](FakeChatEndpoint& e, SettingsStore& s) {
             e.setCapabilities(QStringLiteral("test-model"), {QStringLiteral("embedding")});
             s.setString(settings_keys::languageModelName, QStringLiteral("test-model"));
         },
         LanguageModelAvailability::makeAvailable()},
        {"the stored model is served",
         [](FakeChatEndpoint& e, SettingsStore& s) {
             e.setModels({QStringLiteral("a"), QStringLiteral("b")});
             s.setString(settings_keys::languageModelName, QStringLiteral("b"));
         },
         LanguageModelAvailability::makeAvailable()},
        {"the stored model is not served",
         [](FakeChatEndpoint&, SettingsStore& s) { s.setString(settings_keys::languageModelName, QStringLiteral("llama3")); },
         LanguageModelAvailability::unavailable(UnavailableReason::modelNotLoaded, QStringLiteral("llama3"))},
        {"no model at all", [](FakeChatEndpoint& e, SettingsStore&) { e.setModels({}); },
         LanguageModelAvailability::unavailable(UnavailableReason::modelNotLoaded)},
        {"not a chat endpoint",
         [](FakeChatEndpoint& e, SettingsStore&) {
             e.onAnyRequest([](const FakeChatEndpoint::Request&) { return FakeChatEndpoint::Reply{404, "nope", {}}; });
         },
         LanguageModelAvailability::unavailable(UnavailableReason::endpointRefused, QStringLiteral("<address>"))},
        {"an answer that is not a model list",
         [](FakeChatEndpoint& e, SettingsStore&) {
             e.onAnyRequest([](const FakeChatEndpoint::Request&) { return FakeChatEndpoint::Reply{200, "<html>", {}}; });
         },
         LanguageModelAvailability::unavailable(UnavailableReason::endpointRefused, QStringLiteral("<address>"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatEndpoint endpoint;
        Rig rig;
        rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
        c.arrange(endpoint, *rig.settings);
        rig.refreshAndWait();
        LanguageModelAvailability expected = c.expected;
        if (expected.detail == QLatin1String("<address>"))
            expected.detail = endpoint.address();
        EXPECT_EQ(rig.model.availability(), expected);
    }
}

TEST(LocalEndpointLanguageModel, AMalformedStoredAddressIsNotAValidHttpAddress)
{
    for (const char* stored : {"ftp://127.0.0.1:11434", "not a url"}) {
        SCOPED_TRACE(stored);
        Rig rig;
        rig.settings->setString(settings_keys::languageModelAddress, QString::fromLatin1(stored));
        rig.refreshAndWait();
        EXPECT_EQ(rig.model.availability(),
                  LanguageModelAvailability::unavailable(UnavailableReason::addressInvalid, QString::fromLatin1(stored)));
    }
}

TEST(LocalEndpointLanguageModel, AReasoningModelsThoughtsAreNotPartOfTheAnswer)
{
    struct Case {
        const char* reply;
        const char* answer;
    };
    const Case cases[] = {
        {"<think>\nThe user wants a title.\n</think>\n\nWeekly team sync", "Weekly team sync"},
        {"<THINK>a</THINK>Budget <think>b</think>review", "Budget review"},
        {"<thinking>plan</thinking>Hello there.", "Hello there."},
        {"The template opened it.</think>\nHello there.", "Hello there."},
        {"<think>cut off before the answer", ""},
        {"Plain answer with a < sign ", "Plain answer with a < sign "},
    };
    FakeChatEndpoint endpoint;
    const Case* current = nullptr;
    endpoint.onChatContent([&](const FakeChatEndpoint::Request&) { return QString::fromUtf8(current->reply); });
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    rig.refreshAndWait();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        current = &c;
        EXPECT_EQ(rig.respond(QStringLiteral("hello")).content, QString::fromUtf8(c.answer));
    }
}

TEST(LocalEndpointLanguageModel, ContextSizeComesFromTheServerWhereItSaysSo)
{
    FakeChatEndpoint endpoint;
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    rig.refreshAndWait();
    EXPECT_EQ(rig.model.contextSize(), defaultContextSize);

    endpoint.setContextSize(8192);
    rig.refreshAndWait();
    EXPECT_EQ(rig.model.contextSize(), 8192);
    EXPECT_EQ(rig.model.modelName(), QStringLiteral("test-model"));
}

TEST(LocalEndpointLanguageModel, NothingListeningMakesTheStoredAddressUnreachable)
{
    Rig rig;
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    rig.settings->setString(settings_keys::languageModelAddress, address);
    rig.refreshAndWait();
    EXPECT_EQ(rig.model.availability(), LanguageModelAvailability::unavailable(UnavailableReason::unreachable, address));
}

TEST(LocalEndpointLanguageModel, AProbeThatHangsTimesOut)
{
    FakeChatEndpoint endpoint;
    endpoint.onAnyRequest([](const FakeChatEndpoint::Request&) { return std::nullopt; });
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    bool done = false;
    rig.model.refresh(nullptr, [&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return !endpoint.requests().empty(); }));
    rig.scheduler.advance(probeTimeout - std::chrono::milliseconds(1));
    ASSERT_TRUE(test::deliverPostedEvents());  // whatever the time-out would have set going
    EXPECT_FALSE(done);
    rig.scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(rig.model.availability().reason, UnavailableReason::unreachable);
}

TEST(LocalEndpointLanguageModel, AnAddressElsewhereIsRefusedWithoutAConnection)
{
    // The server listens on every interface, so a connection to any of this machine's
    // addresses would reach it.
    FakeChatEndpoint endpoint(QHostAddress::AnyIPv4);
    QStringList addresses{QStringLiteral("0.0.0.0")};
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            addresses.push_back(address.toString());
    }
    for (const QString& host : addresses) {
        SCOPED_TRACE(host.toStdString());
        Rig rig;
        const QString stored = QStringLiteral("http://%1:%2").arg(host).arg(endpoint.port());
        rig.settings->setString(settings_keys::languageModelAddress, stored);
        rig.refreshAndWait();
        EXPECT_EQ(rig.model.availability(), LanguageModelAvailability::unavailable(UnavailableReason::addressRefused, stored));
        const LanguageModelResponse response = rig.respond(QStringLiteral("hello"));
        ASSERT_TRUE(response.error.has_value());
        EXPECT_EQ(response.error->code, static_cast<int>(LanguageModelErrorCode::unavailable));
        EXPECT_EQ(endpoint.connectionsBeforeOneOfOurOwn(), 0);
    }
}

TEST(LocalEndpointLanguageModel, ARequestCarriesTheInstructionsThePromptAndOnlyTheOptionsSet)
{
    FakeChatEndpoint endpoint;
    endpoint.onChatContent([](const FakeChatEndpoint::Request& request) { return QStringLiteral("echo: ") + request.prompt(); });
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    rig.refreshAndWait();

    EXPECT_EQ(rig.respond(QStringLiteral("hello")).content, QStringLiteral("echo: hello"));
    const QJsonObject plain = endpoint.chatRequests().back().json();
    EXPECT_EQ(plain.value(QLatin1String("model")).toString(), QStringLiteral("test-model"));
    EXPECT_EQ(plain.value(QLatin1String("stream")).toBool(true), false);
    EXPECT_FALSE(plain.contains(QLatin1String("temperature")));
    EXPECT_FALSE(plain.contains(QLatin1String("max_tokens")));
    EXPECT_EQ(endpoint.chatRequests().back().instructions(), QStringLiteral("Be brief."));

    rig.respond(QStringLiteral("again"), GenerationOptions{0.2, 64});
    const QJsonObject tuned = endpoint.chatRequests().back().json();
    EXPECT_DOUBLE_EQ(tuned.value(QLatin1String("temperature")).toDouble(), 0.2);
    EXPECT_EQ(tuned.value(QLatin1String("max_tokens")).toInt(), 64);
}

TEST(LocalEndpointLanguageModel, FailedRequestsSayWhy)
{
    struct Case {
        const char* name;
        FakeChatEndpoint::Reply reply;
        LanguageModelErrorCode code;
        const char* descriptionPart;
    };
    const Case cases[] = {
        {"a refusal with the server's message", {400, R"({"error":{"message":"context length exceeded"}})", {}},
         LanguageModelErrorCode::refused, "context length exceeded"},
        {"a server error without a message", {500, "oops", {}}, LanguageModelErrorCode::refused, "refused the request"},
        {"an answer without content", {200, R"({"choices":[]})", {}}, LanguageModelErrorCode::invalidResponse,
         "cannot read"},
        {"an answer that is not JSON", {200, "<html>", {}}, LanguageModelErrorCode::invalidResponse, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatEndpoint endpoint;
        endpoint.onChat([&](const FakeChatEndpoint::Request&) { return c.reply; });
        Rig rig;
        rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
        rig.refreshAndWait();
        const LanguageModelResponse response = rig.respond(QStringLiteral("hello"));
        ASSERT_TRUE(response.error.has_value());
        EXPECT_EQ(response.error->domain, QStringLiteral("LanguageModel"));
        EXPECT_EQ(response.error->code, static_cast<int>(c.code));
        EXPECT_TRUE(response.error->description.contains(QString::fromUtf8(c.descriptionPart)))
            << response.error->description.toStdString();
    }
}

TEST(LocalEndpointLanguageModel, ARedirectIsNotFollowed)
{
    FakeChatEndpoint elsewhere;
    FakeChatEndpoint endpoint;
    const QByteArray location = "Location: " + elsewhere.address().toUtf8() + "/v1/chat/completions\r\n";
    endpoint.onChat([&](const FakeChatEndpoint::Request&) { return FakeChatEndpoint::Reply{307, {}, location}; });
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    rig.refreshAndWait();
    const LanguageModelResponse response = rig.respond(QStringLiteral("private words"));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code, static_cast<int>(LanguageModelErrorCode::refused));
    EXPECT_EQ(elsewhere.connectionsBeforeOneOfOurOwn(), 0);
}

TEST(LocalEndpointLanguageModel, ARequestThatHangsTimesOut)
{
    FakeChatEndpoint endpoint;
    endpoint.onChat([](const FakeChatEndpoint::Request&) { return std::nullopt; });
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    rig.refreshAndWait();
    std::optional<LanguageModelResponse> response;
    rig.model.respond(QStringLiteral("Be brief."), QStringLiteral("hello"), {}, nullptr,
                      [&](const LanguageModelResponse& r) { response = r; });
    ASSERT_TRUE(test::waitUntil([&] { return !endpoint.chatRequests().empty(); }));
    rig.scheduler.advance(requestTimeout - std::chrono::milliseconds(1));
    ASSERT_TRUE(test::deliverPostedEvents());  // whatever the time-out would have set going
    EXPECT_FALSE(response.has_value());
    rig.scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return response.has_value(); }));
    ASSERT_TRUE(response->error.has_value());
    EXPECT_EQ(response->error->code, static_cast<int>(LanguageModelErrorCode::timedOut));
}

TEST(LocalEndpointLanguageModel, NoAnswerReachesAContextThatIsGone)
{
    FakeChatEndpoint endpoint;
    endpoint.onChatContent([](const FakeChatEndpoint::Request&) { return QStringLiteral("late"); });
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    rig.refreshAndWait();
    bool called = false;
    auto context = std::make_unique<QObject>();
    rig.model.respond(QStringLiteral("i"), QStringLiteral("p"), {}, context.get(), [&](const LanguageModelResponse&) { called = true; });
    context.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !endpoint.chatRequests().empty(); }));
    // The endpoint has answered; a second request, sent only now, is answered after it.
    EXPECT_EQ(rig.respond(QStringLiteral("p")).content, QStringLiteral("late"));
    EXPECT_FALSE(called);
}

TEST(LocalEndpointLanguageModel, AServerThatWentAwayFailsTheRequestAndTheAvailabilitySaysSo)
{
    Rig rig;
    QString address;
    {
        FakeChatEndpoint endpoint;
        address = endpoint.address();
        rig.settings->setString(settings_keys::languageModelAddress, address);
        rig.refreshAndWait();
        ASSERT_TRUE(rig.model.availability().available);
    }
    const LanguageModelResponse response = rig.respond(QStringLiteral("hello"));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code, static_cast<int>(LanguageModelErrorCode::connectionFailed));
    ASSERT_TRUE(test::waitUntil([&] { return !rig.model.availability().available; }));
    EXPECT_EQ(rig.model.availability(), LanguageModelAvailability::unavailable(UnavailableReason::unreachable, address));
}


TEST(LocalEndpointLanguageModel, PrewarmAsksForOneTokenOnTheInstructions)
{
    FakeChatEndpoint endpoint;
    endpoint.onChatContent([](const FakeChatEndpoint::Request&) { return QStringLiteral("."); });
    Rig rig;
    rig.settings->setString(settings_keys::languageModelAddress, endpoint.address());
    rig.refreshAndWait();
    LanguageModelSession(rig.model, QStringLiteral("Tidy text.")).prewarm();
    ASSERT_TRUE(test::waitUntil([&] { return !endpoint.chatRequests().empty(); }));
    const FakeChatEndpoint::Request request = endpoint.chatRequests().front();
    EXPECT_EQ(request.instructions(), QStringLiteral("Tidy text."));
    EXPECT_EQ(request.json().value(QLatin1String("max_tokens")).toInt(), 1);
}
}  // namespace
}  // namespace murmo::llm
