// The microphone capability as the desktop backend reads it from the capture layer's connection
// to the sound server.
#include "core/ManualScheduler.h"
#include "fakes/FakeAudioBackend.h"
#include "platform/accessibility/AccessibilityService.h"
#include "platform/audio/PulseAudioBackend.h"
#include "platform/input/InputInjector.h"
#include "platform/permissions/AccessTexts.h"
#include "platform/permissions/LinuxPermissionBackend.h"
#include "support/QtTestUtils.h"

#include <QLocalServer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace murmo {
namespace {

using test::FakeAudioBackend;
using test::FakeAudioServer;

class NoAccessibility final : public AccessibilityService {
public:
    bool isEnabled() override { return false; }
    bool enable() override { return false; }
    AccessibleElementPtr focusedElement() override { return nullptr; }
};

class NoInput final : public InputInjector {
public:
    bool isAvailable() const override { return false; }
    QString unavailableReason() const override { return QStringLiteral("none"); }
    bool postPasteChord(PasteChord) override { return false; }
    void typeText(const QString&, std::function<void(bool)> done) override { done(false); }
};

class MicrophonePermissionTest : public ::testing::Test {
protected:
    std::unique_ptr<LinuxPermissionBackend> make(std::shared_ptr<audio::AudioBackend> soundServer)
    {
        return std::make_unique<LinuxPermissionBackend>(main, accessibility, input,
                                                        createSoundServerMicrophoneProbe(std::move(soundServer)));
    }

    ManualScheduler main{"main"};
    NoAccessibility accessibility;
    NoInput input;
    std::shared_ptr<FakeAudioServer> server = std::make_shared<FakeAudioServer>();
};

TEST_F(MicrophonePermissionTest, StatusFollowsWhatTheServerListedAndASilentServerRefusesNothing)
{
    struct Case {
        const char* label;
        audio::ServerSnapshot snapshot;
        PlatformAuthorization status;
    };
    const std::vector<Case> cases = {
        {"listed a microphone", {{FakeAudioServer::source("mic", "Mic")}, QString("mic"), true}, PlatformAuthorization::authorized},
        {"listed none", {{}, std::nullopt, true}, PlatformAuthorization::denied},
        {"not answered yet, or gone", {}, PlatformAuthorization::notDetermined},
    };
    auto backend = make(std::make_shared<FakeAudioBackend>(server));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->snapshot = c.snapshot;
        EXPECT_EQ(backend->microphoneStatus(), c.status);
    }
}

TEST_F(MicrophonePermissionTest, ARequestIsAnsweredOnceTheServerHasListedItsSources)
{
    struct Case {
        const char* label;
        std::vector<audio::SourceInfo> sources;
        bool granted;
    };
    const std::vector<Case> cases = {
        {"a microphone", {FakeAudioServer::source("mic", "Mic")}, true},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->snapshot = audio::ServerSnapshot{};
        auto backend = make(std::make_shared<FakeAudioBackend>(server));
        std::vector<bool> answers;
        backend->requestMicrophoneAccess([&](bool granted) { answers.push_back(granted); });
        backend->requestMicrophoneAccess([&](bool granted) { answers.push_back(granted); });
        main.advanceSeconds(5.0);
        EXPECT_TRUE(answers.empty());

        server->restoreServer(c.sources, std::nullopt);
        main.advanceSeconds(LinuxPermissionBackend::microphoneAnswerPollInterval);
        EXPECT_EQ(answers, (std::vector<bool>{c.granted, c.granted}));
        main.advanceSeconds(5.0);
        EXPECT_EQ(answers.size(), 2u);
    }
}

TEST_F(MicrophonePermissionTest, AServerThatNeverAnswersLeavesTheRequestOpenInsteadOfRefusing)
{
    server->snapshot = audio::ServerSnapshot{};
    auto backend = make(std::make_shared<FakeAudioBackend>(server));
    std::vector<bool> answers;
    backend->requestMicrophoneAccess([&](bool granted) { answers.push_back(granted); });
    main.advanceSeconds(LinuxPermissionBackend::microphoneAnswerWait + 1.0);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(main.pendingCount(), 0u);  // it stopped looking

    // A server that answers later is heard at the next request.
    server->restoreServer({FakeAudioServer::source("mic", "Mic")}, std::nullopt);
    backend->requestMicrophoneAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers, std::vector<bool>{true});
}

// Against the suite's private PulseAudio daemon, through the capture layer's own connection.
TEST(SoundServerMicrophoneProbeTest, FindsTheVirtualMicrophoneOnTheCaptureConnection)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SOURCE") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "needs the PulseAudio test daemon (scripts/testenv)";
    auto probe = createSoundServerMicrophoneProbe(std::make_shared<audio::PulseAudioBackend>());
    EXPECT_TRUE(test::waitUntil([&] { return probe->presence() == MicrophonePresence::present; }));
}

TEST(SoundServerMicrophoneProbeTest, AnUnreachableServerIsUnknownNotAbsent)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-such-socket")).toLocal8Bit());
    auto probe = createSoundServerMicrophoneProbe(std::make_shared<audio::PulseAudioBackend>());
    EXPECT_EQ(probe->presence(), MicrophonePresence::unknown);
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

// No sound server: what keeps the microphone away, and what to start, is there at once for the
// setup's microphone step, whether nothing listens at the server's address or something listens
// and never answers. A server that listed its sources says whether it has a microphone.
TEST(SoundServerMicrophoneProbeTest, WithoutAnAnsweringServerItSaysWhatIsMissingAndWhatToStart)
{
    QTemporaryDir dir;
    QLocalServer silent;  // takes the connection and never says a word
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent-socket"))));
    struct Case {
        const char* label;
        QString address;
    };
    const Case cases[] = {
        {"nothing at the address", dir.filePath(QStringLiteral("no-such-socket"))},
        {"a server that does not answer", silent.fullServerName()},
    };
    const QByteArray saved = qgetenv("PULSE_SERVER");
    const auto restore = qScopeGuard([&] {
        if (saved.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qputenv("PULSE_SERVER", "unix:" + c.address.toLocal8Bit());
        auto probe = createSoundServerMicrophoneProbe(std::make_shared<audio::PulseAudioBackend>());
        EXPECT_EQ(probe->presence(), MicrophonePresence::unknown);
        EXPECT_EQ(probe->problem(), access_texts::noSoundServer());
    }
}

TEST_F(MicrophonePermissionTest, TheDetailNamesWhatKeepsTheMicrophoneAway)
{
    struct Case {
        const char* label;
        audio::ServerSnapshot snapshot;
        QString unavailableReason;
        QString detail;
    };
    const std::vector<Case> cases = {
        {"listed a microphone", {{FakeAudioServer::source("mic", "Mic")}, QString("mic"), true}, {}, {}},
        {"listed none", {{}, std::nullopt, true}, {}, access_texts::noMicrophoneListed()},
        {"connected, listing its sources", {}, {}, {}},
        {"unreachable", {}, QStringLiteral("Murmo can't reach the sound server."), access_texts::noSoundServer()},
    };
    auto backend = make(std::make_shared<FakeAudioBackend>(server));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server->snapshot = c.snapshot;
        server->unavailableReason = c.unavailableReason;
        EXPECT_EQ(backend->microphoneDetail(), c.detail);
    }
}

}  // namespace
}  // namespace murmo
