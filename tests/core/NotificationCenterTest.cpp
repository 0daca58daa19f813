#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

using namespace murmo;

TEST(NotificationCenterTest, DeliversByNameWithUserInfo)
{
    NotificationCenter center;
    QObject context;
    QVariantMap seen;
    int other = 0;
    center.addObserver(&context, "EngineChanged", [&](const QVariantMap& info) { seen = info; });
    center.addObserver(&context, "LanguageChanged", [&](const QVariantMap&) { ++other; });
    center.post("EngineChanged", {{"engineType", "whisper"}});
    EXPECT_EQ(seen.value("engineType").toString(), "whisper");
    EXPECT_EQ(other, 0);
}

TEST(NotificationCenterTest, DestroyedObserverIsNeverCalled)
{
    NotificationCenter center;
    int calls = 0;
    {
        QObject context;
        center.addObserver(&context, "ListeningStateChanged", [&](const QVariantMap&) { ++calls; });
    }
    center.post("ListeningStateChanged");
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenterTest, ObserverRemovedDuringDeliveryIsSkipped)
{
    NotificationCenter center;
    QObject first, second;
    int secondCalls = 0;
    center.addObserver(&first, "X", [&](const QVariantMap&) { center.removeObserver(&second); });
    center.addObserver(&second, "X", [&](const QVariantMap&) { ++secondCalls; });
    center.post("X");
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenterTest, PostFromAnotherThreadArrivesOnTheMainThread)
{
    NotificationCenter center;
    QObject context;
    bool onMain = false;
    bool arrived = false;
    center.addObserver(&context, "ModelDownloadCompleted", [&](const QVariantMap&) {
        onMain = QThread::currentThread() == qApp->thread();
        arrived = true;
    });
    SerialQueue queue("com.murmo.test.poster");
    queue.sync([&] { center.post("ModelDownloadCompleted", {{"modelId", "tiny"}}); });
    EXPECT_FALSE(arrived);
    ASSERT_TRUE(test::waitUntil([&] { return arrived; }));
    EXPECT_TRUE(onMain);
}
