// Capture against a real sound server: the suite's private PulseAudio daemon with a null sink and
// a virtual microphone listening to it (scripts/testenv/30-pulseaudio.sh). Speech made with
// espeak-ng is played into the sink and must come out of the microphone.

#include "capture/AudioManager.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "platform/audio/PulseAudioBackend.h"
#include "support/PrivatePulseServer.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace murmo;
using namespace std::chrono_literals;

namespace {

// The daemon shares a busy CI machine: every wait is for a condition, with room to spare.
constexpr auto kPatience = 30s;

QString runTool(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess process;
    process.start(program, args);
    const bool finished = process.waitForFinished(20000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A second virtual microphone on the same sink, removed again when the guard goes.
class ExtraSource {
public:
    ExtraSource(const QString& name, const QString& description)
    {
        bool ok = false;
        module_ = runTool("pactl", {"load-module", "module-remap-source", "source_name=" + name,
                                    "master=" + qEnvironmentVariable("MURMO_TEST_PULSE_SINK") + ".monitor", "channels=1",
                                    "channel_map=mono", "source_properties=device.description=" + description},
                          &ok);
        if (!ok)
            module_.clear();
    }
    ~ExtraSource() { unload(); }
    bool loaded() const { return !module_.isEmpty(); }
    void unload()
    {
        if (!module_.isEmpty())
            runTool("pactl", {"unload-module", module_});
        module_.clear();
    }

private:
    QString module_;
};

// Everything the capture scheduler delivered, readable from the test thread.
struct Recording {
    std::mutex mutex;
    std::vector<AudioBuffer> buffers;

    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return buffers.size();
    }
    std::vector<AudioBuffer> snapshot()
    {
        std::lock_guard lock(mutex);
        return buffers;
    }
    // Audio captured from buffer `index` on: what the microphone heard, however late it arrived.
    std::size_t framesSince(std::size_t index)
    {
        std::lock_guard lock(mutex);
        std::size_t frames = 0;
        for (std::size_t i = index; i < buffers.size(); ++i)
            frames += buffers[i].frameCount();
        return frames;
    }
};

// The index of the first of the last buffers that together hold at least `frames` frames.
std::size_t lastFramesStart(const std::vector<AudioBuffer>& buffers, std::size_t frames)
{
    std::size_t index = buffers.size();
    std::size_t held = 0;
    while (index > 0 && held < frames)
        held += buffers[--index].frameCount();
    return index;
}

float rms(const std::vector<AudioBuffer>& buffers, std::size_t from, std::size_t to)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < buffers.size(); ++i) {
        for (float s : buffers[i].floatSamples()) {
            sum += double(s) * s;
            ++n;
        }
    }
    return n ? static_cast<float>(std::sqrt(sum / n)) : 0.0f;
}

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SOURCE"))
            GTEST_SKIP() << "no PulseAudio test daemon (scripts/testenv/30-pulseaudio.sh)";
        sourceUid = qEnvironmentVariable("MURMO_TEST_PULSE_SOURCE");
        queue = std::make_unique<SerialQueue>(AudioManager::captureQueueLabel);
        settings = SettingsStore::inMemory();
        manager = std::make_unique<AudioManager>(MainThreadScheduler::instance(), *queue, *settings,
                                                 std::make_unique<audio::PulseAudioBackend>(), nullptr);
        bufferSub = manager->audioBufferPublisher().subscribe([this](const AudioBuffer& b) {
            std::lock_guard lock(recording.mutex);
            recording.buffers.push_back(b);
        });
        warningSub = manager->userWarningPublisher().subscribe([this](const QString& w) { warnings.push_back(w); });
        restartSub = manager->captureRestartPublisher().subscribe([this](const CaptureRestartReason& r) { restarts.push_back(r); });
        // The backend's own wait for the first answer is short and bounded; a slow daemon
        // answers later, and the list arrives as a change.
        ASSERT_TRUE(test::waitUntil([&] { return listed(sourceUid) && manager->systemDefaultInputUID() == sourceUid; },
                                    kPatience));
    }
    void TearDown() override
    {
        bufferSub.cancel();
        manager.reset();
        queue.reset();
    }

    bool listed(const QString& uid) const
    {
        const auto& devices = manager->availableInputDevices();
        return std::any_of(devices.begin(), devices.end(), [&](const AudioInputDevice& d) { return d.uid == uid; });
    }

    bool waitForBuffers(std::size_t count) { return test::waitUntil([&] { return recording.count() >= count; }, kPatience); }

    QString sourceUid;
    std::unique_ptr<SerialQueue> queue;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AudioManager> manager;
    Recording recording;
    std::vector<QString> warnings;
    std::vector<CaptureRestartReason> restarts;
    Subscription bufferSub, warningSub, restartSub;
};

TEST_F(PulseCaptureTest, ListsTheMicrophonesButNotTheMonitorsOfOutputs)
{
    EXPECT_TRUE(listed(sourceUid));
    EXPECT_FALSE(listed(qEnvironmentVariable("MURMO_TEST_PULSE_SINK") + ".monitor"));
    EXPECT_EQ(manager->systemDefaultInputUID(), sourceUid);
    EXPECT_EQ(manager->inputDeviceName(sourceUid), "Murmo-Virtual-Microphone");
    EXPECT_EQ(manager->effectiveInputUID(), sourceUid);
}

TEST_F(PulseCaptureTest, CapturedEnergyFollowsTheSpeechPlayedIntoTheSink)
{
    const QString wav = qEnvironmentVariable("MURMO_TEST_TMP", QDir::tempPath()) + "/capture-speech.wav";
    bool ok = false;
    runTool("espeak-ng", {"-w", wav, "Murmo turns what you say into text on your own computer."}, &ok);
    if (!ok)
        GTEST_SKIP() << "espeak-ng could not make the test speech";

    float maxLevel = 0;
    QObject::connect(manager.get(), &AudioManager::audioLevelChanged, [&] { maxLevel = std::max(maxLevel, manager->audioLevel()); });

    ASSERT_TRUE(manager->startCapture());
    ASSERT_TRUE(waitForBuffers(15));  // about 0.3 s of silence first
    const std::size_t speechStart = recording.count();

    QProcess player;
    player.start("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), wav});
    ASSERT_TRUE(test::waitUntil([&] { return player.state() == QProcess::NotRunning; }, kPatience));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    const std::size_t speechEnd = recording.count();
    // Measured in audio, not in buffers or wall time: on a loaded machine the capture may run
    // behind the player, and the tail of the speech may arrive after the player has exited.
    ASSERT_TRUE(test::waitUntil([&] { return recording.framesSince(speechEnd) >= 48000 * 3 / 2; }, kPatience));
    manager->stopCapture();

    const auto buffers = recording.snapshot();
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers.front().format(), AudioFormat::floatMono(48000));
    // Small fragments: the watchdog and the recognizers expect buffers every few tens of ms.
    for (const auto& b : buffers)
        EXPECT_LE(b.frameCount(), 48000u / 10);

    const float silenceBefore = rms(buffers, 2, speechStart);
    const float speech = rms(buffers, speechStart, speechEnd);
    const float silenceAfter = rms(buffers, lastFramesStart(buffers, 48000 / 4), buffers.size());
    EXPECT_LT(silenceBefore, 0.001f);
    EXPECT_GT(speech, 0.01f);
    EXPECT_LT(silenceAfter, 0.001f);
    EXPECT_GT(maxLevel, 0.3f);
    EXPECT_EQ(manager->audioLevel(), 0.0f);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(restarts.empty());
}

TEST_F(PulseCaptureTest, AnUnpluggedManualMicrophoneFallsBackToTheDefault)
{
    ExtraSource extra("murmo_mic_usb", "Murmo-USB-Microphone");
    ASSERT_TRUE(extra.loaded());
    ASSERT_TRUE(test::waitUntil([&] { return listed("murmo_mic_usb"); }, kPatience));

    manager->selectManualMicrophone("murmo_mic_usb");
    ASSERT_TRUE(manager->startCapture());
    ASSERT_TRUE(waitForBuffers(5));

    extra.unload();
    ASSERT_TRUE(test::waitUntil([&] { return !warnings.empty() && !restarts.empty() && !listed("murmo_mic_usb"); }, kPatience));
    EXPECT_EQ(warnings.front(), "The selected microphone is no longer available. Murmo switched back to Auto.");
    // The stream's death and the list change race; either way exactly one restart is asked for.
    // The server told the stream's end on the connection that brings the list, before the source
    // loaded after it: once that source is listed, the news of the stream's end is posted too.
    ExtraSource later("murmo_mic_later", "Murmo-Later-Microphone");
    ASSERT_TRUE(later.loaded());
    ASSERT_TRUE(test::waitUntil([&] { return listed("murmo_mic_later"); }, kPatience));
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_EQ(restarts.size(), 1u);
    EXPECT_EQ(manager->microphoneSelectionMode(), MicrophoneSelectionMode::automatic);
    EXPECT_EQ(manager->effectiveInputUID(), sourceUid);
    EXPECT_EQ(settings->string("microphoneSelectionMode"), "auto");

    // The owner restarts: capture now runs on the default microphone.
    manager->stopCapture();
    const std::size_t before = recording.count();
    ASSERT_TRUE(manager->startCapture());
    EXPECT_TRUE(waitForBuffers(before + 5));
    manager->stopCapture();
}

TEST_F(PulseCaptureTest, ANewMicrophoneIsListedAndCanBeCaptured)
{
    ExtraSource extra("murmo_mic_new", "Murmo-New-Microphone");
    ASSERT_TRUE(extra.loaded());
    ASSERT_TRUE(test::waitUntil([&] { return listed("murmo_mic_new"); }, kPatience));
    EXPECT_EQ(manager->inputDeviceName(QString("murmo_mic_new")), "Murmo-New-Microphone");
    manager->selectManualMicrophone("murmo_mic_new");
    ASSERT_TRUE(manager->startCapture());
    EXPECT_TRUE(waitForBuffers(5));
    manager->stopCapture();
    extra.unload();
    EXPECT_TRUE(test::waitUntil([&] { return !listed("murmo_mic_new"); }, kPatience));
    // Idle when it went: back to Auto with a warning, but no restart.
    EXPECT_EQ(manager->microphoneSelectionMode(), MicrophoneSelectionMode::automatic);
    EXPECT_TRUE(restarts.empty());
}

}  // namespace

namespace {

// A sound server of the test's own, so it can be killed and brought back. Its microphone is a
// sine source, which delivers audio in real time from the first moment.
class PrivateServer : public test::PrivatePulseServer {
public:
    explicit PrivateServer(const QString& dir)
        : PrivatePulseServer(dir, "load-module module-null-sink sink_name=own_null\n"
                                  "load-module module-sine-source source_name=own_mic rate=48000 frequency=440 "
                                  "source_properties=device.description=Own-Microphone\n"
                                  "set-default-source own_mic\n")
    {
    }
    bool start() { return PrivatePulseServer::start(kPatience); }
};

TEST(PulseServerLossTest, CaptureReportsALostServerAndWorksAgainWhenItReturns)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SOURCE") || QStandardPaths::findExecutable("pulseaudio").isEmpty())
        GTEST_SKIP() << "no PulseAudio for the tests";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrivateServer server(dir.path());
    ASSERT_TRUE(server.start());
    // This test runs in a process of its own; the backend reaches only the private server.
    qputenv("PULSE_SERVER", server.address().toUtf8());

    SerialQueue queue(AudioManager::captureQueueLabel);
    auto settings = SettingsStore::inMemory();
    AudioManager manager(MainThreadScheduler::instance(), queue, *settings, std::make_unique<audio::PulseAudioBackend>(),
                         nullptr);
    std::vector<QString> warnings;
    std::vector<CaptureRestartReason> restarts;
    std::atomic<int> buffers{0};
    auto ws = manager.userWarningPublisher().subscribe([&](const QString& w) { warnings.push_back(w); });
    auto rs = manager.captureRestartPublisher().subscribe([&](const CaptureRestartReason& r) { restarts.push_back(r); });
    auto bs = manager.audioBufferPublisher().subscribe([&](const AudioBuffer&) { ++buffers; });

    ASSERT_TRUE(test::waitUntil([&] { return manager.systemDefaultInputUID() == QString("own_mic"); }, kPatience));
    manager.selectManualMicrophone("own_mic");
    ASSERT_TRUE(manager.startCapture());
    ASSERT_TRUE(test::waitUntil([&] { return buffers.load() >= 5; }, kPatience));
    EXPECT_TRUE(test::waitUntil([&] { return manager.audioLevel() > 0.5f; }, kPatience));  // a loud sine

    server.kill();
    ASSERT_TRUE(test::waitUntil([&] { return !restarts.empty() && manager.availableInputDevices().empty(); }, kPatience));
    // The stream's end and the lost connection are told by the backend's own thread one after
    // the other, and nothing later on a dead server can show that both have been: this one waits.
    test::spinFor(300ms);
    EXPECT_EQ(restarts.size(), 1u);
    // A lost server is not an unplugged microphone: the choice stays, the user hears why.
    EXPECT_EQ(manager.microphoneSelectionMode(), MicrophoneSelectionMode::manual);
    EXPECT_EQ(warnings, std::vector<QString>{"Murmo can't reach the sound server. Make sure PulseAudio or PipeWire is running."});

    // The owner restarts, but there is nothing to capture from until the server is back.
    manager.stopCapture();
    warnings.clear();
    EXPECT_FALSE(manager.startCapture());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Murmo can't reach the sound server. Make sure PulseAudio or PipeWire is running.");

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(test::waitUntil([&] { return manager.systemDefaultInputUID() == QString("own_mic"); }, kPatience));
    EXPECT_EQ(manager.microphoneSelectionMode(), MicrophoneSelectionMode::manual);
    EXPECT_EQ(manager.selectedMicrophoneUID(), QString("own_mic"));
    const int before = buffers.load();
    ASSERT_TRUE(manager.startCapture());
    EXPECT_TRUE(test::waitUntil([&] { return buffers.load() >= before + 5; }, kPatience));
    manager.stopCapture();
}

}  // namespace
