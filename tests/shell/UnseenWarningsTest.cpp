// The status menu's warnings, told by a notification where no status area shows that menu.
#include "shell/UnseenWarnings.h"

#include "FakeNotificationServer.h"
#include "PrivateServices.h"
#include "core/ManualScheduler.h"
#include "platform/notifications/UserNotifier.h"
#include "shell/ShellTexts.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

class RecordingNotifier final : public UserNotifier {
public:
    void show(const QString& title, const QString& body) override { shown << title + QLatin1Char('|') + body; }
    void showTagged(const QString& tag, const QString& title, const QString& body) override
    {
        tags << tag;
        show(title, body);
    }
    void withdraw(const QString& tag) override { withdrawn << tag; }
    QStringList shown;
    QStringList tags;
    QStringList withdrawn;
};

class UnseenWarningsTest : public ::testing::Test {
protected:
    QString told(const QString& text) const { return shelltexts::warningNoticeTitle() + QLatin1Char('|') + text; }

    ManualScheduler main;
    RecordingNotifier notifier;
    UnseenWarnings warnings{main, notifier};
};

// At start the status area is not known yet: a warning waits for a panel that may still come, and
// is told only when none did. Where one shows the menu, nothing is told.
TEST_F(UnseenWarningsTest, AWarningIsToldOnlyWhereNoStatusAreaCameInTime)
{
    struct Case {
        const char* name;
        std::optional<double> panelAfter;  // seconds after start; none: no panel
        QStringList shown;
    };
    const QString clock = QStringLiteral("Check your date and time.");
    const Case cases[] = {
        {"no panel", std::nullopt, QStringList{told(clock)}},
        {"a panel just after Murmo", UnseenWarnings::statusAreaWait - 0.5, QStringList{}},
        {"a panel there from the start", 0.0, QStringList{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        RecordingNotifier shown;
        UnseenWarnings unseen(scheduler, shown);
        unseen.statusAreaChanged(c.panelAfter == 0.0);
        unseen.warningShown(clock);  // the cleanup at start
        if (c.panelAfter && *c.panelAfter > 0) {
            scheduler.advanceSeconds(*c.panelAfter);
            unseen.statusAreaChanged(true);
        }
        scheduler.advanceSeconds(UnseenWarnings::statusAreaWait);
        unseen.warningShown(clock);
        EXPECT_EQ(shown.shown, c.shown);
    }
}

// A dictation tried again and again without the sound server shows its warning every time: it is
// told once, not every few seconds, and again only after a quiet spell, in place of the first.
TEST_F(UnseenWarningsTest, ARepeatedWarningIsToldOnceUntilItWasQuietForAWhile)
{
    const QString server = QStringLiteral("Murmo can't reach the sound server.");
    const QString model = QStringLiteral("Dictating with Built-in speech: no Whisper model is chosen.");
    warnings.statusAreaChanged(false);
    main.advanceSeconds(UnseenWarnings::statusAreaWait);
    for (int attempt = 0; attempt < 20; ++attempt) {
        warnings.warningShown(server);
        main.advanceSeconds(30);
    }
    warnings.warningShown(model);
    EXPECT_EQ(notifier.shown, (QStringList{told(server), told(model)}));
    main.advanceSeconds(UnseenWarnings::retellAfter);
    warnings.warningShown(server);
    EXPECT_EQ(notifier.shown, (QStringList{told(server), told(model), told(server)}));
    EXPECT_EQ(notifier.tags[0], notifier.tags[2]) << "the second notice takes the first one's place";
    EXPECT_NE(notifier.tags[0], notifier.tags[1]);
}

// The wait for the microphone's first audio says to speak once its message is gone: its notice
// goes when the audio comes. Withdrawn before it was told, it is never told.
TEST_F(UnseenWarningsTest, TheNoticeOfAWaitThatIsOverIsTakenBack)
{
    const QString wait = QStringLiteral("Murmo is still waiting for USB Microphone to send audio.");
    warnings.statusAreaChanged(false);
    warnings.warningShown(wait);
    warnings.warningWithdrawn(wait);
    main.advanceSeconds(UnseenWarnings::statusAreaWait);
    EXPECT_TRUE(notifier.shown.isEmpty());

    warnings.warningShown(wait);
    ASSERT_EQ(notifier.shown, QStringList{told(wait)});
    warnings.warningWithdrawn(wait);
    EXPECT_EQ(notifier.withdrawn, QStringList{notifier.tags[0]});
    // The next wait is a new one: told again at once.
    warnings.warningShown(wait);
    EXPECT_EQ(notifier.shown.size(), 2);
}

// The desktop's notification server: a tagged notice shown again replaces the one on screen, and
// is closed when withdrawn, also when the withdrawal comes before the server has answered.
TEST(UserNotifierTest, ATaggedNoticeReplacesItsOwnAndIsClosedWhenWithdrawn)
{
    test::PrivateSessionBus session;
    if (!session.start(/*withAccessibility=*/false))
        GTEST_SKIP() << "needs dbus-daemon";
    test::FakeNotificationServer server;
    ASSERT_TRUE(server.registerOn(session.bus()));
    const auto notifier = createUserNotifier(session.bus());

    // The answers come back a moment after the server took each call.
    const auto answered = [] { test::spinFor(std::chrono::seconds(1)); };
    notifier->showTagged(QStringLiteral("a"), QStringLiteral("Title"), QStringLiteral("first"));
    ASSERT_TRUE(test::waitUntil([&] { return server.shown.size() == 1; }));
    answered();
    notifier->showTagged(QStringLiteral("a"), QStringLiteral("Title"), QStringLiteral("again"));
    ASSERT_TRUE(test::waitUntil([&] { return server.shown.size() == 2; }));
    EXPECT_EQ(server.replaced, (QList<uint>{0, 1}));
    answered();
    notifier->withdraw(QStringLiteral("a"));
    ASSERT_TRUE(test::waitUntil([&] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.closed, QList<uint>{1});

    // Withdrawn before the answer came: closed once it comes.
    notifier->showTagged(QStringLiteral("b"), QStringLiteral("Title"), QStringLiteral("brief"));
    notifier->withdraw(QStringLiteral("b"));
    ASSERT_TRUE(test::waitUntil([&] { return server.closed.size() == 2; }));
    EXPECT_EQ(server.closed.last(), 3u);
    notifier->withdraw(QStringLiteral("unknown"));
}

}  // namespace
}  // namespace murmo
