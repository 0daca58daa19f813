#include "capture/VisualContextManager.h"
#include "core/ManualScheduler.h"

#include <gtest/gtest.h>

#include <functional>

using namespace murmo;

namespace {

QStringList words(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* w : list)
        out << QString::fromUtf8(w);
    return out;
}

TEST(VisualContextWords, ExtractionAndScoring)
{
    struct Case {
        const char* name;
        QStringList lines;
        QStringList expected;
    };
    const Case cases[] = {
        {"names, stopwords, short tokens, one spelling",
         words({"Meeting with Dora Vizezir about Q3 budget", "the budget"}),
         words({"Meeting", "Vizezir", "Dora", "budget"})},
        {"the better-scored spelling wins", words({"budget Budget"}), words({"Budget"})},
        {"a digit ranks 2 above letters; two characters are too short", words({"A4 A4X Abc abc9"}),
         words({"A4X", "Abc", "abc9"})},
        {"split at every non-alphanumeric character", words({"foo-bar_baz.qux/quux@corge"}),
         words({"corge", "quux", "bar", "baz", "foo", "qux"})},
        {"stopwords in any case", words({"THE The About YOUR Welcome"}), words({"Welcome"})},
        {"ties in case-insensitive order", words({"delta Alpha charlie Bravo"}),
         words({"Alpha", "Bravo", "charlie", "delta"})},
        {"marks belong to the word and count as one character with their letter",
         words({"cafe\xCC\x81 Zu\xCC\x88rich"}), words({"Zu\xCC\x88rich", "cafe\xCC\x81"})},
        {"letters beyond the basic plane", words({"\xF0\x9D\x90\x80\xF0\x9D\x90\x81\xF0\x9D\x90\x82 ok"}),
         words({"\xF0\x9D\x90\x80\xF0\x9D\x90\x81\xF0\x9D\x90\x82"})},
        {"nothing usable", words({"", "a an of", "?!"}), QStringList()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VisualContextManager::extractContextWords(c.lines), c.expected) << c.name;

    EXPECT_EQ(VisualContextManager::stopwords().size(), 47);
}

TEST(VisualContextWords, KeepsTheHundredBest)
{
    QStringList lines;
    // 150 distinct words; the 50 longest outrank the rest.
    for (int i = 0; i < 100; ++i)
        lines << QStringLiteral("word%1x").arg(i, 3, 10, QLatin1Char('0'));
    for (int i = 0; i < 50; ++i)
        lines << QStringLiteral("longerword%1").arg(i, 3, 10, QLatin1Char('0'));
    const QStringList result = VisualContextManager::extractContextWords(lines);
    ASSERT_EQ(result.size(), 100);
    EXPECT_EQ(result.first(), QStringLiteral("longerword000"));
    EXPECT_EQ(result[49], QStringLiteral("longerword049"));
    EXPECT_EQ(result.last(), QStringLiteral("word049x"));
}

class FakeScreen final : public ScreenImageSource {
public:
    ScreenImage captureScreenImage() override
    {
        ++captures;
        if (fail)
            return {{}, Error{QStringLiteral("VisualContextManager"), 1, QStringLiteral("No displays available for capture.")}};
        QImage image(4, 4, QImage::Format_Grayscale8);
        image.fill(255);
        return {image, std::nullopt};
    }
    int captures = 0;
    bool fail = false;
};

class FakeRecognizer final : public TextRecognizer {
public:
    RecognizedText recognizeText(const QImage&, const QString& locale, const std::atomic<bool>&) override
    {
        locales << locale;
        if (duringRecognition)
            std::exchange(duringRecognition, nullptr)();
        if (fail)
            return {{}, Error{QStringLiteral("test"), 1, QStringLiteral("failed")}};
        return {lines, std::nullopt};
    }
    QStringList lines = words({"Quarterly Zanzibar"});
    QStringList locales;
    bool fail = false;
    std::function<void()> duringRecognition;
};

class VisualContextManagerTest : public ::testing::Test {
protected:
    VisualContextManagerTest()
    {
        manager = std::make_unique<VisualContextManager>(
            scheduler, scheduler,
            ScreenCapturePermission{[this] { return permission.value(); }, permission, [this] { ++rechecks; }}, screen,
            recognizer);
        subscription = manager->currentContextWordsPublisher().subscribe([this](const QStringList& w) { published.push_back(w); });
        scheduler.runUntilIdle();
    }

    ManualScheduler scheduler;
    CurrentValueSubject<PermissionState> permission{PermissionState::granted};
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    int rechecks = 0;
    std::unique_ptr<VisualContextManager> manager;
    std::vector<QStringList> published;
    Subscription subscription;
};

TEST_F(VisualContextManagerTest, FirstPassAtOnceThenEveryEightSecondsAfterThePrevious)
{
    manager->setLocaleIdentifier(QStringLiteral("de-DE"));
    manager->start();
    EXPECT_TRUE(manager->isRunning());
    manager->start();  // a second start starts no second loop
    scheduler.runUntilIdle();
    EXPECT_EQ(screen->captures, 1);
    EXPECT_EQ(manager->currentContextWords(), words({"Quarterly", "Zanzibar"}));
    EXPECT_EQ(recognizer->locales, QStringList{QStringLiteral("de-DE")});

    manager->setLocaleIdentifier(QStringLiteral("fr-FR"));
    scheduler.advanceSeconds(7.9);
    EXPECT_EQ(screen->captures, 1);
    scheduler.advanceSeconds(0.1);
    EXPECT_EQ(screen->captures, 2);
    EXPECT_EQ(recognizer->locales.last(), QStringLiteral("fr-FR"));

    manager->stop();
    scheduler.runUntilIdle();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_TRUE(manager->currentContextWords().isEmpty());
    scheduler.advanceSeconds(30);
    EXPECT_EQ(screen->captures, 2);

    // A fresh start begins with a pass at once.
    manager->start();
    scheduler.runUntilIdle();
    EXPECT_EQ(screen->captures, 3);
}

TEST_F(VisualContextManagerTest, APassEndingAfterTheStopPublishesNothing)
{
    struct Case {
        const char* name;
        bool restart;
    };
    for (const Case& c : {Case{"stop", false}, Case{"stop and a new start", true}}) {
        recognizer->duringRecognition = [&] {
            manager->stop();
            if (c.restart) {
                recognizer->lines = words({"Fresh"});
                manager->start();
            }
        };
        recognizer->lines = words({"Stale"});
        manager->start();
        scheduler.runUntilIdle();
        for (const QStringList& value : published)
            EXPECT_FALSE(value.contains(QStringLiteral("Stale"))) << c.name;
        if (c.restart) {
            EXPECT_EQ(manager->currentContextWords(), words({"Fresh"})) << c.name;
            EXPECT_TRUE(manager->isRunning()) << c.name;
        } else {
            EXPECT_TRUE(manager->currentContextWords().isEmpty()) << c.name;
            EXPECT_FALSE(manager->isRunning()) << c.name;
        }
        manager->stop();
        scheduler.runUntilIdle();
        published.clear();
    }
}

TEST_F(VisualContextManagerTest, FailedScreenshotEmptiesTheWordsAndRechecksThePermission)
{
    manager->start();
    scheduler.runUntilIdle();
    ASSERT_FALSE(manager->currentContextWords().isEmpty());
    screen->fail = true;
    scheduler.advanceSeconds(8);
    EXPECT_TRUE(manager->currentContextWords().isEmpty());
    EXPECT_EQ(rechecks, 1);
    EXPECT_TRUE(manager->isRunning());
    scheduler.advanceSeconds(8);  // the loop keeps trying
    EXPECT_EQ(rechecks, 2);
    screen->fail = false;
    scheduler.advanceSeconds(8);
    EXPECT_FALSE(manager->currentContextWords().isEmpty());
}

TEST_F(VisualContextManagerTest, FailedRecognitionPublishesAnEmptyListWhileRunning)
{
    recognizer->fail = true;
    manager->start();
    scheduler.runUntilIdle();
    EXPECT_TRUE(manager->currentContextWords().isEmpty());
    EXPECT_TRUE(manager->isRunning());
    ASSERT_FALSE(published.empty());
}

TEST_F(VisualContextManagerTest, PermissionDecidesWhetherItRuns)
{
    std::vector<PermissionState> states;
    Subscription watch = manager->permissionStatePublisher().subscribe([&](PermissionState s) { states.push_back(s); });

    manager->start();
    scheduler.runUntilIdle();
    ASSERT_FALSE(manager->currentContextWords().isEmpty());

    // Revoked while running: the delivered state stops the loop and empties the words.
    permission.send(PermissionState::denied);
    scheduler.runUntilIdle();
    EXPECT_EQ(manager->permissionState(), PermissionState::denied);
    EXPECT_EQ(states, std::vector<PermissionState>{PermissionState::denied});
    EXPECT_FALSE(manager->isRunning());
    EXPECT_TRUE(manager->currentContextWords().isEmpty());
    scheduler.advanceSeconds(20);
    EXPECT_EQ(screen->captures, 1);

    // Without permission a start does not start.
    manager->start();
    scheduler.runUntilIdle();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(screen->captures, 1);
}

TEST_F(VisualContextManagerTest, DestroyedWithAPassInFlight)
{
    manager->start();
    manager.reset();
    scheduler.runUntilIdle();
    scheduler.advanceSeconds(20);
    EXPECT_LE(screen->captures, 1);
}

}  // namespace
