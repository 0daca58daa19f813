#include "FakeSpeechPlatform.h"
#include "../manager/Fakes.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "core/SettingsStore.h"
#include "speech/EngineFactory.h"
#include "speech/SpeechManager.h"

#include <gtest/gtest.h>

using namespace murmo;
using namespace murmo::testing;

namespace {

// The built-in engines as the application makes them, behind the speech manager, with screen
// reading switched on and allowed: the screen is never read for them, since nothing of it could
// reach their recognizer.
class BuiltInEnginesScreenContextTest : public ::testing::TestWithParam<EngineType> {
protected:
    void SetUp() override { diag::setOutputSink([](const std::string&) {}); }
    void TearDown() override
    {
        manager.reset();
        diag::setOutputSink(nullptr);
    }

    ManualScheduler queue;
    FakePlatform platform;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory({{"enableVisualContext", true}});
    NotificationCenter notifications;
    murmo::test::FakeScreenText screen;
    murmo::test::FakeAudioSource mic;
    std::unique_ptr<SpeechManager> manager;
};

}  // namespace

TEST_P(BuiltInEnginesScreenContextTest, ADictationNeverStartsTheScreenReading)
{
    screen.permission = PermissionState::granted;
    screen.words = {"Murmo", "libsoxr"};
    EngineEnvironment environment{&queue, {&queue, &queue, nullptr, nullptr, nullptr}, settings.get(), platform.platform,
                                  [](const std::optional<QString>&) {
                                      return std::make_unique<UnavailableEngine>(EngineType::whisper, QString());
                                  },
                                  {}, {}};
    EngineFactory factory(environment);
    manager = std::make_unique<SpeechManager>(
        SpeechManager::Dependencies{queue, *settings, notifications, screen, factory.maker(), queue});
    manager->switchEngine(GetParam(), std::nullopt);
    queue.runUntilIdle();
    ASSERT_EQ(manager->activeEngineType(), GetParam());
    EXPECT_FALSE(manager->currentEngine().supportsContextualHints());

    manager->startTranscription(mic.audioBufferPublisher(), [](const FinalText&) {});
    queue.runUntilIdle();
    ASSERT_TRUE(manager->isTranscribing());
    screen.setPermission(PermissionState::granted);
    settings->setBool("enableVisualContext", true);
    queue.runUntilIdle();
    EXPECT_EQ(screen.starts, 0);
    EXPECT_FALSE(screen.running);

    manager->stopTranscription();
    queue.runUntilIdle();
    EXPECT_EQ(screen.starts, 0);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, BuiltInEnginesScreenContextTest,
                         ::testing::Values(EngineType::appleSpeech, EngineType::appleSpeechAnalyzer));
