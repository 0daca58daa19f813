#pragma once

#include "capture/AudioManager.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"
#include "fakes/FakeAudioBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace murmo::test {

// An AudioManager on an in-memory server and lid, with virtual time on both schedulers. Every
// warning and restart reason is recorded in one list, in the order they were sent.
class CaptureHarness : public ::testing::Test {
protected:
    ManualScheduler main{"main"};
    ManualScheduler capture{"com.murmo.audio.capture"};
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::shared_ptr<FakeAudioServer> server = std::make_shared<FakeAudioServer>();
    std::shared_ptr<std::optional<bool>> lid = std::make_shared<std::optional<bool>>();
    std::unique_ptr<AudioManager> manager;

    std::vector<std::string> events;  // "warning: …", "restart: …" and "wait: …"
    std::vector<QString> warnings;
    std::vector<CaptureRestartReason> restarts;
    std::vector<std::string> log;
    Subscription warningSub;
    Subscription restartSub;
    Subscription waitSub;

    static audio::SourceInfo builtIn() { return FakeAudioServer::source("alsa_input.pci.analog", "Built-in Microphone", true); }
    static audio::SourceInfo usb() { return FakeAudioServer::source("alsa_input.usb.mic", "USB Microphone"); }
    static audio::SourceInfo headset() { return FakeAudioServer::source("bluez_input.headset", "Headset"); }

    void SetUp() override
    {
        diag::setOutputSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override
    {
        manager.reset();
        diag::setOutputSink(nullptr);
    }

    void make()
    {
        manager = std::make_unique<AudioManager>(main, capture, *settings, std::make_unique<FakeAudioBackend>(server),
                                                 std::make_unique<FakeLidProbe>(lid));
        warningSub = manager->userWarningPublisher().subscribe([this](const QString& w) {
            warnings.push_back(w);
            events.push_back("warning: " + w.toStdString());
        });
        restartSub = manager->captureRestartPublisher().subscribe([this](const CaptureRestartReason& r) {
            restarts.push_back(r);
            events.push_back(std::string("restart: ") + toString(r));
        });
        waitSub = manager->firstAudioWaitPublisher().subscribe(
            [this](const FirstAudioWait& w) { events.push_back(std::string("wait: ") + toString(w)); });
    }

    void makeWith(std::vector<audio::SourceInfo> sources, std::optional<QString> defaultUid)
    {
        server->setSources(std::move(sources), std::move(defaultUid));
        make();
    }

    // A 20 ms buffer at 48 kHz with the given RMS (a constant signal).
    static std::vector<float> buffer(float rms = 0.1f, std::size_t frames = 960) { return std::vector<float>(frames, rms); }

    void deliver(float rms = 0.1f)
    {
        ASSERT_TRUE(server->lastStream());
        server->lastStream()->emitSamples(buffer(rms));
    }

    // Lets queued work of both schedulers run (buffers, levels, change notices).
    void drain()
    {
        for (int i = 0; i < 4; ++i) {
            capture.runUntilIdle();
            main.runUntilIdle();
        }
    }

    void clearEvents()
    {
        events.clear();
        warnings.clear();
        restarts.clear();
    }

    bool logged(const std::string& fragment) const
    {
        for (const auto& line : log)
            if (line.find(fragment) != std::string::npos)
                return true;
        return false;
    }
};

}  // namespace murmo::test
