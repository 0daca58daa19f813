#include "capture/CaptureHarness.h"

#include <numbers>

using namespace murmo;
using namespace murmo::test;

namespace {

class CaptureBuffersTest : public CaptureHarness {};

std::vector<float> sine(float amplitude, std::size_t frames = 4800)
{
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 48000.0f);
    return samples;
}

TEST(CaptureLevelTest, LevelFollowsTheRmsInDecibelsAndStaysWithinZeroAndOne)
{
    struct Case {
        const char* label;
        std::vector<float> samples;
        float expected;
    };
    const std::vector<Case> cases = {
        {"silence", std::vector<float>(960, 0.0f), 0.0f},
        {"no samples", {}, 0.0f},
        {"-50 dBFS", std::vector<float>(960, std::pow(10.0f, -2.5f)), 0.0f},
        {"below -50 dBFS", std::vector<float>(960, 0.001f), 0.0f},
        {"RMS 0.1 (-20 dBFS)", std::vector<float>(960, 0.1f), 0.6f},
        {"full-scale sine (-3.01 dBFS)", sine(1.0f), 0.9398f},
        {"full scale", std::vector<float>(960, 1.0f), 1.0f},
        // Float sources can go beyond full scale; the meter still reads full, not more.
        {"RMS 2.0", std::vector<float>(960, 2.0f), 1.0f},
        {"negative samples", std::vector<float>(960, -0.1f), 0.6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(AudioManager::levelForSamples(c.samples), c.expected, 0.001f);
    }
}

TEST_F(CaptureBuffersTest, BuffersReachSubscribersOnTheCaptureSchedulerInOrderAsFloatMono)
{
    makeWith({FakeAudioServer::source("mic", "Mic", false, 44100)}, QString("mic"));
    std::vector<float> firstSamples;
    std::vector<AudioFormat> formats;
    auto sub = manager->audioBufferPublisher().subscribe([&](const AudioBuffer& b) {
        EXPECT_TRUE(capture.isCurrent());
        formats.push_back(b.format());
        firstSamples.push_back(b.floatSamples().empty() ? -1.0f : b.floatSamples()[0]);
    });
    ASSERT_TRUE(manager->startCapture());
    for (float v : {0.1f, 0.2f, 0.3f})
        server->lastStream()->emitSamples(std::vector<float>(441, v));
    EXPECT_TRUE(firstSamples.empty());  // nothing runs on the sound server's thread
    drain();
    EXPECT_EQ(firstSamples, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[0], AudioFormat::floatMono(44100));
}

TEST_F(CaptureBuffersTest, LevelIsPublishedOnTheMainThreadAndResetAtStop)
{
    makeWith({usb()}, usb().uid);
    int changes = 0;
    QObject::connect(manager.get(), &AudioManager::audioLevelChanged, [&] { ++changes; });
    ASSERT_TRUE(manager->startCapture());
    deliver(0.1f);
    capture.runUntilIdle();
    EXPECT_EQ(manager->audioLevel(), 0.0f);  // not yet: the main thread sets it
    main.runUntilIdle();
    EXPECT_NEAR(manager->audioLevel(), 0.6f, 0.001f);
    EXPECT_EQ(changes, 1);

    deliver(0.0f);
    drain();
    EXPECT_EQ(manager->audioLevel(), 0.0f);

    deliver(0.1f);
    capture.runUntilIdle();
    manager->stopCapture();
    main.runUntilIdle();  // the level of the last buffer must not come back after the reset
    EXPECT_EQ(manager->audioLevel(), 0.0f);
}

TEST_F(CaptureBuffersTest, BuffersOfAStoppedSessionAreDroppedWithoutCountingAsArrivals)
{
    makeWith({usb()}, usb().uid);
    int received = 0;
    auto sub = manager->audioBufferPublisher().subscribe([&](const AudioBuffer&) { ++received; });
    ASSERT_TRUE(manager->startCapture());
    auto oldStream = server->lastStream();
    auto oldDeliver = oldStream->callbacks.onSamples;
    manager->stopCapture();
    oldDeliver(buffer());
    drain();
    EXPECT_EQ(received, 0);

    ASSERT_TRUE(manager->startCapture());
    main.advanceSeconds(0.3);
    oldDeliver(buffer());  // a late buffer of the old session
    drain();
    EXPECT_EQ(received, 0);
    // It did not count as an arrival: the new session still has had no first buffer.
    EXPECT_EQ(manager->detectCaptureStall(main.now() + seconds(0.5))->kind, CaptureStallKind::noFirstBuffer);
}

TEST_F(CaptureBuffersTest, EachSessionLogsItsFirstFormatAndLaterOnlyChanges)
{
    makeWith({usb()}, usb().uid);
    auto countFormatLines = [&] {
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& l) { return l.find("Capture buffer format: ") != std::string::npos; });
    };
    ASSERT_TRUE(manager->startCapture());
    deliver();
    deliver();
    drain();
    EXPECT_EQ(countFormatLines(), 1);
    EXPECT_TRUE(logged("✅ AudioManager: Capture buffer format: float32 mono 48000 Hz"));
    manager->stopCapture();
    ASSERT_TRUE(manager->startCapture());
    deliver();
    drain();
    EXPECT_EQ(countFormatLines(), 2);
}

TEST_F(CaptureBuffersTest, DestroyingTheManagerWithBuffersInFlightIsSafe)
{
    makeWith({usb()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    deliver();
    auto lateDeliver = server->lastStream()->callbacks.onSamples;
    manager.reset();
    lateDeliver(buffer());
    drain();  // queued buffer and level work run against a manager that is gone
    SUCCEED();
}

}  // namespace
