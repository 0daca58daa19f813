#include "capture/CaptureHarness.h"
#include "capture/MicrophoneSelection.h"

#include <algorithm>

using namespace murmo;
using namespace murmo::test;

namespace {

using Reason = CaptureRestartReason;
using Mode = MicrophoneSelectionMode;

class AudioManagerTest : public CaptureHarness {};

// ---------------------------------------------------------------------------------------------
// Start and stop

TEST_F(AudioManagerTest, StartOpensTheDefaultAndStopReturnsToIdle)
{
    makeWith({usb(), builtIn()}, builtIn().uid);
    ASSERT_TRUE(manager->startCapture());
    EXPECT_TRUE(manager->isCapturing());
    EXPECT_EQ(manager->effectiveInputUID(), builtIn().uid);
    ASSERT_TRUE(server->lastStream());
    EXPECT_EQ(server->lastStream()->uid, builtIn().uid);
    EXPECT_TRUE(logged("✅ AudioManager: Audio capture started successfully on Built-in Microphone"));

    manager->stopCapture();
    EXPECT_FALSE(manager->isCapturing());
    EXPECT_TRUE(server->lastStream()->destroyed);
    EXPECT_TRUE(logged("✅ AudioManager: Audio capture stopped"));
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioManagerTest, StartWhileCapturingReturnsTrueAndChangesNothing)
{
    makeWith({usb()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    EXPECT_TRUE(manager->startCapture());
    EXPECT_EQ(server->streams.size(), 1u);
    EXPECT_TRUE(logged("Already capturing, ignoring start request"));
}

TEST_F(AudioManagerTest, StartWithoutAnyInputFailsWithTheNoMicrophoneWarning)
{
    makeWith({}, std::nullopt);
    EXPECT_FALSE(manager->startCapture());
    EXPECT_EQ(warnings, (std::vector<QString>{"No microphone is available. Connect a microphone or choose another input."}));
    EXPECT_EQ(manager->effectiveInputUID(), std::nullopt);
    EXPECT_FALSE(manager->isCapturing());
}

TEST_F(AudioManagerTest, StartWithoutASoundServerSaysWhatIsWrong)
{
    server->unavailableReason = "Murmo can't reach the sound server. Make sure PulseAudio or PipeWire is running.";
    makeWith({}, std::nullopt);
    EXPECT_FALSE(manager->startCapture());
    EXPECT_EQ(warnings, (std::vector<QString>{server->unavailableReason}));
}

TEST_F(AudioManagerTest, StopAndForcedStopWhileIdleDoNothingAndLogNothing)
{
    makeWith({usb()}, usb().uid);
    log.clear();
    manager->stopCapture();
    manager->forceStopCapture();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioManagerTest, FailedOpensAndStartsWarnAndLeaveNoSession)
{
    struct Case {
        const char* label;
        audio::OpenFailure failure;
        bool startSucceeds;
        QString warning;
    };
    const std::vector<Case> cases = {
        {"cannot open", audio::OpenFailure::CannotOpen, true, "Murmo couldn't open USB Microphone. Choose another microphone."},
        {"cannot capture", audio::OpenFailure::CannotCapture, true,
         "Murmo couldn't capture audio from USB Microphone. Choose another microphone."},
        {"does not run", audio::OpenFailure::None, false, "Murmo couldn't start USB Microphone. Choose another microphone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server = std::make_shared<FakeAudioServer>();
        clearEvents();
        makeWith({usb()}, usb().uid);
        server->nextOpenFailure = c.failure;
        server->startSucceeds = c.startSucceeds;
        EXPECT_FALSE(manager->startCapture());
        EXPECT_EQ(warnings, (std::vector<QString>{c.warning}));
        EXPECT_FALSE(manager->isCapturing());
        EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
        if (auto stream = server->lastStream()) {
            EXPECT_TRUE(stream->destroyed);
        }
        // Nothing is left behind: a later start works.
        server->startSucceeds = true;
        EXPECT_TRUE(manager->startCapture());
        manager.reset();
    }
}

TEST_F(AudioManagerTest, AFailedOpenOfAVanishedSourceSaysTheMicrophoneIsGone)
{
    makeWith({usb()}, usb().uid);
    // The server dropped the source between our refresh and the open.
    server->nextOpenFailure = audio::OpenFailure::NoSuchSource;
    EXPECT_FALSE(manager->startCapture());
    EXPECT_EQ(warnings, (std::vector<QString>{"The selected microphone is no longer available. Choose another microphone."}));
}

TEST_F(AudioManagerTest, ForcedStopShutsDownWithoutStopTimeChecks)
{
    makeWith({builtIn(), usb()}, builtIn().uid);
    ASSERT_TRUE(manager->startCapture());
    *lid = true;
    main.advanceSeconds(0.2);
    manager->forceStopCapture();
    EXPECT_FALSE(manager->isCapturing());
    EXPECT_TRUE(logged("🧹 AudioManager: Forcing capture shutdown"));
    EXPECT_TRUE(events.empty());  // no lid check at a forced stop
    EXPECT_EQ(main.pendingCount(), 0u);  // the watchdog is gone
}

// ---------------------------------------------------------------------------------------------
// Devices and selection

TEST_F(AudioManagerTest, DevicesAreSortedByNameIgnoringCaseAndKeepServerOrderForEqualNames)
{
    makeWith({FakeAudioServer::source("z", "zeta"), FakeAudioServer::source("b2", "Beta"),
              FakeAudioServer::source("a", "Alpha"), FakeAudioServer::source("b1", "beta")},
             "a");
    std::vector<QString> uids;
    for (const auto& d : manager->availableInputDevices())
        uids.push_back(d.uid);
    EXPECT_EQ(uids, (std::vector<QString>{"a", "b2", "b1", "z"}));
    EXPECT_EQ(manager->inputDeviceName(QString("b1")), "beta");
    EXPECT_EQ(manager->inputDeviceName(std::nullopt), std::nullopt);
    EXPECT_EQ(manager->inputDeviceName(QString("nope")), std::nullopt);
}

TEST_F(AudioManagerTest, StoredSelectionIsLoadedAsTheSettingsSay)
{
    struct Case {
        const char* label;
        QVariantMap stored;
        Mode mode;
        std::optional<QString> selected;
        std::optional<QString> effective;
        QVariant storedModeAfter;
    };
    const std::vector<Case> cases = {
        {"nothing stored", {}, Mode::automatic, std::nullopt, usb().uid, QVariant()},
        {"manual, listed", {{"microphoneSelectionMode", "manual"}, {"selectedMicrophoneUID", headset().uid}},
         Mode::manual, headset().uid, headset().uid, "manual"},
        {"auto ignores a stored UID", {{"microphoneSelectionMode", "auto"}, {"selectedMicrophoneUID", headset().uid}},
         Mode::automatic, std::nullopt, usb().uid, "auto"},
        {"unknown mode reads as auto", {{"microphoneSelectionMode", "Manual"}, {"selectedMicrophoneUID", headset().uid}},
         Mode::automatic, std::nullopt, usb().uid, "Manual"},
        // The chosen device is unplugged at launch: back to Auto, and that is saved.
        {"manual, unplugged", {{"microphoneSelectionMode", "manual"}, {"selectedMicrophoneUID", "gone"}}, Mode::automatic,
         std::nullopt, usb().uid, "auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        settings = SettingsStore::inMemory(c.stored);
        makeWith({usb(), headset()}, usb().uid);
        EXPECT_EQ(manager->microphoneSelectionMode(), c.mode);
        EXPECT_EQ(manager->selectedMicrophoneUID(), c.selected);
        EXPECT_EQ(manager->effectiveInputUID(), c.effective);
        EXPECT_EQ(settings->value("microphoneSelectionMode"), c.storedModeAfter);
        manager.reset();
    }
}

TEST_F(AudioManagerTest, ManualChoiceWhileIdleTakesEffectAtTheNextStartAndIsSaved)
{
    makeWith({usb(), headset()}, usb().uid);
    manager->selectManualMicrophone(headset().uid);
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::manual);
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);
    EXPECT_EQ(settings->string("microphoneSelectionMode"), "manual");
    EXPECT_EQ(settings->string("selectedMicrophoneUID"), headset().uid);
    EXPECT_TRUE(restarts.empty());
    ASSERT_TRUE(manager->startCapture());
    EXPECT_EQ(server->lastStream()->uid, headset().uid);

    manager->stopCapture();
    manager->selectAutoMicrophone();
    EXPECT_EQ(settings->string("microphoneSelectionMode"), "auto");
    EXPECT_FALSE(settings->hasStoredValue("selectedMicrophoneUID"));
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
    EXPECT_TRUE(logged("🎛️ AudioManager: Microphone selection set to Auto (system default: USB Microphone)"));
}

TEST_F(AudioManagerTest, ChoosingAnUnlistedDeviceChangesNothing)
{
    makeWith({usb()}, usb().uid);
    manager->selectManualMicrophone("ghost");
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::automatic);
    EXPECT_FALSE(settings->hasStoredValue("microphoneSelectionMode"));
    EXPECT_TRUE(logged("⚠️ AudioManager: Ignoring selection for unavailable microphone ghost"));
}

TEST_F(AudioManagerTest, ChoicesWhileCapturingAskForARestartOnlyWhenSomethingChanged)
{
    makeWith({usb(), headset()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());

    manager->selectAutoMicrophone();  // already Auto: no restart, but the pending input is set
    EXPECT_TRUE(restarts.empty());

    manager->selectManualMicrophone(headset().uid);
    manager->selectManualMicrophone(headset().uid);  // same choice again
    EXPECT_EQ(restarts, (std::vector<Reason>{Reason::selectionChanged}));
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);  // the running capture goes on until restarted

    manager->selectAutoMicrophone();
    EXPECT_EQ(restarts, (std::vector<Reason>{Reason::selectionChanged, Reason::selectionChanged}));
    manager->stopCapture();
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
}

TEST_F(AudioManagerTest, DefaultChangeDuringAutoCaptureTakesEffectAtTheNextStartWithoutARestart)
{
    makeWith({usb(), headset()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    server->setDefault(headset().uid);
    main.runUntilIdle();
    EXPECT_TRUE(logged("🎛️ AudioManager: System default microphone changed"));
    EXPECT_TRUE(restarts.empty());
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
    manager->stopCapture();
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);  // the pending Auto input
    ASSERT_TRUE(manager->startCapture());
    EXPECT_EQ(server->lastStream()->uid, headset().uid);
}

TEST_F(AudioManagerTest, ADefaultOfNoneLeavesAutoWithoutInput)
{
    makeWith({usb()}, std::nullopt);
    EXPECT_EQ(manager->systemDefaultInputUID(), std::nullopt);
    EXPECT_EQ(manager->effectiveInputUID(), std::nullopt);
    EXPECT_FALSE(manager->startCapture());
}

TEST_F(AudioManagerTest, ManualDeviceUnpluggedDuringCaptureSwitchesBackToAuto)
{
    makeWith({usb(), headset()}, usb().uid);
    manager->selectManualMicrophone(headset().uid);
    ASSERT_TRUE(manager->startCapture());
    server->removeSource(headset().uid);
    main.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "warning: The selected microphone is no longer available. Murmo switched back to Auto.",
                          "restart: deviceUnavailableFallback"}));
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::automatic);
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
    EXPECT_EQ(settings->string("microphoneSelectionMode"), "auto");
}

TEST_F(AudioManagerTest, UnpluggedManualDeviceAtStartResolvesToAutoSilently)
{
    makeWith({usb(), headset()}, usb().uid);
    manager->selectManualMicrophone(headset().uid);
    // Gone without a notice reaching us yet; the start's own refresh finds out.
    server->snapshot.sources = {usb()};
    ASSERT_TRUE(manager->startCapture());
    EXPECT_EQ(server->lastStream()->uid, usb().uid);
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::automatic);
    EXPECT_TRUE(restarts.empty());
}

// ---------------------------------------------------------------------------------------------
// Sound server gone and back

const std::string kServerGone =
    "warning: Murmo can't reach the sound server. Make sure PulseAudio or PipeWire is running.";

TEST_F(AudioManagerTest, ALostSoundServerKeepsTheManualChoiceAndReconcilesOnlyOnceItListedItsDevices)
{
    struct Case {
        const char* label;
        std::vector<audio::SourceInfo> listedWhenBack;
        Mode mode;
        std::optional<QString> effective;
        std::vector<std::string> eventsWhenBack;
    };
    const std::vector<Case> cases = {
        {"the chosen device is back", {usb(), headset()}, Mode::manual, headset().uid, {}},
        {"the chosen device is really gone", {usb()}, Mode::automatic, usb().uid,
         {"warning: The selected microphone is no longer available. Murmo switched back to Auto."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server = std::make_shared<FakeAudioServer>();
        settings = SettingsStore::inMemory();
        makeWith({usb(), headset()}, usb().uid);
        manager->selectManualMicrophone(headset().uid);
        clearEvents();

        server->loseServer();
        main.runUntilIdle();
        EXPECT_EQ(events, std::vector<std::string>{kServerGone});
        EXPECT_EQ(manager->microphoneSelectionMode(), Mode::manual);
        EXPECT_EQ(manager->selectedMicrophoneUID(), headset().uid);
        EXPECT_EQ(settings->string("selectedMicrophoneUID"), headset().uid);

        // A start meanwhile says what is wrong and still keeps the choice.
        clearEvents();
        EXPECT_FALSE(manager->startCapture());
        EXPECT_EQ(events, std::vector<std::string>{kServerGone});
        EXPECT_EQ(manager->microphoneSelectionMode(), Mode::manual);

        clearEvents();
        server->restoreServer(c.listedWhenBack, usb().uid);
        main.runUntilIdle();
        EXPECT_EQ(events, c.eventsWhenBack);
        EXPECT_EQ(manager->microphoneSelectionMode(), c.mode);
        EXPECT_EQ(manager->effectiveInputUID(), c.effective);
        ASSERT_TRUE(manager->startCapture());
        EXPECT_EQ(server->lastStream()->uid, c.effective);
        manager.reset();
    }
}

TEST_F(AudioManagerTest, ASoundServerNotUpAtLaunchLeavesTheStoredChoiceAlone)
{
    settings = SettingsStore::inMemory({{"microphoneSelectionMode", "manual"}, {"selectedMicrophoneUID", headset().uid}});
    server->snapshot = audio::ServerSnapshot{};  // not connected yet
    make();
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::manual);
    EXPECT_EQ(manager->selectedMicrophoneUID(), headset().uid);
    EXPECT_EQ(settings->string("microphoneSelectionMode"), "manual");

    server->restoreServer({usb(), headset()}, usb().uid);
    main.runUntilIdle();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::manual);
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);
}

TEST_F(AudioManagerTest, LosingTheSoundServerDuringCaptureAsksForOneRestartAndSwitchesNothing)
{
    makeWith({usb(), headset()}, usb().uid);
    manager->selectManualMicrophone(headset().uid);
    ASSERT_TRUE(manager->startCapture());
    deliver();
    drain();
    clearEvents();

    // Both notices of one loss, in either order, and the watchdog seeing no more buffers.
    server->loseServer();
    server->lastStream()->fail(QStringLiteral("Connection terminated"));
    main.advanceSeconds(2.0);
    EXPECT_EQ(events, (std::vector<std::string>{kServerGone, "restart: sessionInterrupted"}));
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::manual);
    EXPECT_EQ(manager->selectedMicrophoneUID(), headset().uid);

    manager->stopCapture();
    EXPECT_EQ(manager->microphoneSelectionMode(), Mode::manual);
    EXPECT_EQ(settings->string("selectedMicrophoneUID"), headset().uid);
}

// ---------------------------------------------------------------------------------------------
// Fallback

TEST_F(AudioManagerTest, FallbackPrefersTheListedDefaultThenTheFirstOtherDevice)
{
    struct Case {
        const char* label;
        std::vector<audio::SourceInfo> sources;
        std::optional<QString> defaultUid;
        std::optional<QString> excluding;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"default", {usb(), headset()}, usb().uid, headset().uid, usb().uid},
        {"default is the failing one", {usb(), headset()}, usb().uid, usb().uid, headset().uid},
        {"default not listed", {usb(), headset()}, QString("elsewhere"), usb().uid, headset().uid},
        {"no default", {usb(), headset()}, std::nullopt, std::nullopt, headset().uid},
        {"only the failing device", {usb()}, usb().uid, usb().uid, std::nullopt},
        {"nothing listed", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MicrophoneSelection selection;
        selection.systemDefaultInputUID = c.defaultUid;
        for (const auto& source : c.sources)
            selection.availableInputDevices.push_back({source.uid, source.name});
        // Listed in name order, as the manager lists them.
        std::sort(selection.availableInputDevices.begin(), selection.availableInputDevices.end(),
                  [](const AudioInputDevice& a, const AudioInputDevice& b) { return a.name < b.name; });
        EXPECT_EQ(microphone_selection::fallbackInputUID(selection, c.excluding), c.expected);
    }
}

TEST_F(AudioManagerTest, CaptureStartOpensTheChoiceTheAutoFallbackOrTheDefault)
{
    using Mode = MicrophoneSelectionMode;
    struct Case {
        const char* label;
        Mode mode;
        std::optional<QString> selected;
        std::optional<QString> autoFallback;
        bool serverUp;
        std::optional<QString> opened;
        bool switchesToAutomatic;
    };
    const QString usbUid = usb().uid, headsetUid = headset().uid;
    const std::vector<Case> cases = {
        {"manual choice listed", Mode::manual, headsetUid, std::nullopt, true, headsetUid, false},
        {"manual choice gone", Mode::manual, QString("unplugged"), std::nullopt, true, usbUid, true},
        {"server away keeps the choice", Mode::manual, QString("unplugged"), std::nullopt, false, std::nullopt, false},
        {"automatic fallback listed", Mode::automatic, std::nullopt, headsetUid, true, headsetUid, false},
        {"automatic fallback gone", Mode::automatic, std::nullopt, QString("unplugged"), true, usbUid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MicrophoneSelection selection{c.mode, c.selected, usbUid, c.autoFallback, {{usbUid, "USB"}, {headsetUid, "Headset"}}};
        const auto input = microphone_selection::resolveCaptureInput(selection, c.serverUp);
        EXPECT_EQ(input.uid, c.opened);
        EXPECT_EQ(input.switchToAutomatic, c.switchesToAutomatic);
    }
}

// A device that stops delivering during capture, per mode and fallback (found by the watchdog).
TEST_F(AudioManagerTest, StalledDeviceIsReplacedAsTheModeAndFallbackSay)
{
    const auto other = FakeAudioServer::source("other", "Other Mic");
    struct Case {
        const char* label;
        std::optional<QString> manualChoice;
        std::vector<audio::SourceInfo> sources;
        std::optional<QString> defaultUid;
        std::vector<std::string> events;
        Mode mode;
        std::optional<QString> effective;
        std::optional<QString> selected;
        QVariant storedChoice;
    };
    const std::vector<Case> cases = {
        {"manual, fallback is the default", headset().uid, {usb(), headset()}, usb().uid,
         {"warning: Headset stopped responding. Murmo switched to Auto using USB Microphone.",
          "restart: activeDeviceUnavailable"},
         Mode::automatic, usb().uid, std::nullopt, QVariant()},
        // The default is the stalled device itself, so the first other listed one takes over for good.
        {"manual, other fallback", headset().uid, {usb(), headset(), other}, headset().uid,
         {"warning: Headset stopped responding. Murmo switched to Other Mic.", "restart: activeDeviceUnavailable"},
         Mode::manual, QString("other"), QString("other"), QString("other")},
        {"auto, fallback", std::nullopt, {usb(), headset()}, usb().uid,
         {"warning: USB Microphone stopped responding. Murmo switched to Headset.", "restart: activeDeviceUnavailable"},
         Mode::automatic, headset().uid, std::nullopt, QVariant()},
        // Still listed and nothing else: the same device is tried again, without a warning.
        {"auto, no fallback", std::nullopt, {usb()}, usb().uid, {"restart: sessionInterrupted"}, Mode::automatic,
         usb().uid, std::nullopt, QVariant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server = std::make_shared<FakeAudioServer>();
        settings = SettingsStore::inMemory();
        clearEvents();
        makeWith(c.sources, c.defaultUid);
        if (c.manualChoice)
            manager->selectManualMicrophone(*c.manualChoice);
        ASSERT_TRUE(manager->startCapture());
        deliver();  // it worked, then stopped
        main.advanceSeconds(1.0);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(manager->microphoneSelectionMode(), c.mode);
        EXPECT_EQ(manager->effectiveInputUID(), c.effective);
        EXPECT_EQ(manager->selectedMicrophoneUID(), c.selected);
        EXPECT_EQ(settings->value("selectedMicrophoneUID"), c.storedChoice);
        manager.reset();
    }
}

TEST_F(AudioManagerTest, VanishedAutoDeviceWithoutFallbackIsNamedAndRetried)
{
    makeWith({usb()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    server->removeSource(usb().uid);
    main.runUntilIdle();
    // The device is no longer listed, but the user still reads the name they know.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "warning: USB Microphone stopped responding and no fallback microphone is available.",
                          "restart: sessionInterrupted"}));
}

TEST_F(AudioManagerTest, ADeviceFailureSendsTheWarningBeforeTheRestartAndOnlyOneRestartPerSession)
{
    makeWith({usb(), headset()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    server->lastStream()->fail();
    server->lastStream()->fail();
    main.runUntilIdle();
    EXPECT_EQ(restarts, (std::vector<Reason>{Reason::sessionInterrupted}));
    EXPECT_TRUE(logged("⚠️ AudioManager: Capture session runtime error - Device gone"));

    // The owner restarts: a new session may ask again.
    manager->stopCapture();
    ASSERT_TRUE(manager->startCapture());
    server->lastStream()->fail();
    main.runUntilIdle();
    EXPECT_EQ(restarts.size(), 2u);
}

TEST_F(AudioManagerTest, CallbacksOfAStoppedSessionAreIgnored)
{
    makeWith({usb()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    auto old = server->lastStream();
    auto failure = old->callbacks.onFailed;
    manager->stopCapture();
    ASSERT_TRUE(manager->startCapture());
    failure("late");
    main.runUntilIdle();
    EXPECT_TRUE(restarts.empty());
}

TEST_F(AudioManagerTest, InterruptionsAskForOneRestartAndAnEndedOneWhileRunningSendsNothing)
{
    makeWith({usb()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    auto stream = server->lastStream();
    stream->suspend(true);
    stream->suspend(false);
    main.runUntilIdle();
    EXPECT_EQ(restarts, (std::vector<Reason>{Reason::sessionInterrupted}));

    manager->stopCapture();
    ASSERT_TRUE(manager->startCapture());
    clearEvents();
    // Ended while the stream runs again: nothing to do.
    server->lastStream()->callbacks.onSuspended(false);
    main.runUntilIdle();
    EXPECT_TRUE(restarts.empty());
    EXPECT_TRUE(logged("ℹ️ AudioManager: Capture session interruption ended"));
}

TEST_F(AudioManagerTest, AutoTemporaryFallbackEndsWhenTheDefaultChanges)
{
    const auto third = FakeAudioServer::source("third", "Third Mic");
    makeWith({usb(), headset(), third}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    // The default stops delivering; the watchdog moves to the first other device.
    deliver();
    main.advanceSeconds(1.0);
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);
    manager->stopCapture();
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);  // the temporary fallback holds
    server->setDefault(third.uid);
    main.runUntilIdle();
    EXPECT_EQ(manager->effectiveInputUID(), third.uid);
    ASSERT_TRUE(manager->startCapture());
    EXPECT_EQ(server->lastStream()->uid, third.uid);
}

// ---------------------------------------------------------------------------------------------
// Watchdog

// A source that starts late (a Bluetooth headset switching profile, a USB microphone waking) is
// waited for: restarting it would only start the same wait again, and the user would lose the
// whole dictation.
TEST_F(AudioManagerTest, ACaptureThatHasNotDeliveredYetIsWaitedForWithTheUserToldNotRestarted)
{
    makeWith({usb(), headset()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    main.advanceSeconds(0.5);   // first tick: 0.5 s
    main.advanceSeconds(0.25);  // 0.75 s: not more than the start-up time
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(manager->detectCaptureStall(seconds(0.75)));
    main.advanceSeconds(0.25);  // 1.0 s
    EXPECT_TRUE(logged("⚠️ AudioManager: Capture session started but no audio buffers arrived after 1.00s"));
    const std::vector<std::string> told = {
        "warning: Murmo is still waiting for USB Microphone to send audio. Speak once this message is gone.",
        "wait: overdue"};
    EXPECT_EQ(events, told);
    main.advanceSeconds(2.0);  // told once, nothing switched, no restart
    EXPECT_EQ(events, told);
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
    EXPECT_EQ(server->streams.size(), 1u);

    // The first audio at 3 s: the next tick says the wait is over, and the session goes on.
    deliver();
    main.advanceSeconds(0.25);
    EXPECT_EQ(events.back(), "wait: arrived");
    EXPECT_TRUE(logged("First audio arrived"));
    for (int i = 0; i < 100; ++i) {
        main.advanceSeconds(0.02);
        deliver();
    }
    EXPECT_EQ(events.size(), 3u);
    manager->stopCapture();
    EXPECT_EQ(events.size(), 3u);
}

// Only a source that delivers nothing at all is given up on, with a message that names it; the
// next dictation opens another microphone when there is one.
TEST_F(AudioManagerTest, ASourceThatDeliversNothingAtAllIsGivenUpOnByName)
{
    const std::string waiting =
        "warning: Murmo is still waiting for USB Microphone to send audio. Speak once this message is gone.";
    struct Case {
        const char* label;
        std::vector<audio::SourceInfo> sources;
        std::string givenUp;
        QString effectiveAfter;
    };
    const std::vector<Case> cases = {
        {"no other microphone", {usb()},
         "warning: USB Microphone sent no audio. Check that it is switched on, or choose another microphone.",
         usb().uid},
        {"another microphone", {usb(), headset()}, "warning: USB Microphone stopped responding. Murmo switched to Headset.",
         headset().uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server = std::make_shared<FakeAudioServer>();
        clearEvents();
        makeWith(c.sources, usb().uid);
        ASSERT_TRUE(manager->startCapture());
        main.advanceSeconds(8.0);
        EXPECT_EQ(events, (std::vector<std::string>{waiting, "wait: overdue"}));
        main.advanceSeconds(0.25);
        EXPECT_EQ(events, (std::vector<std::string>{waiting, "wait: overdue", c.givenUp, "wait: nothingDelivered"}));
        main.advanceSeconds(2.0);
        manager->stopCapture();  // the owner ends listening: nothing is said twice
        EXPECT_EQ(events.size(), 4u);
        EXPECT_TRUE(restarts.empty());
        EXPECT_EQ(manager->effectiveInputUID(), c.effectiveAfter);
        manager.reset();
    }
}

// A stop while the user is told to wait says nothing came; a stop sooner is an ordinary short
// press. Neither switches the microphone: the source was still starting.
TEST_F(AudioManagerTest, AStopBeforeTheFirstAudioSwitchesNothingAndNamesTheMicrophoneOnlyAfterTheWaitWasShown)
{
    makeWith({usb(), headset()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    main.advanceSeconds(0.6);
    manager->stopCapture();
    EXPECT_TRUE(events.empty());

    ASSERT_TRUE(manager->startCapture());
    main.advanceSeconds(1.5);
    clearEvents();
    manager->stopCapture();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "warning: USB Microphone sent no audio. Check that it is switched on, or choose another microphone."}));
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
    EXPECT_FALSE(logged("Preparing a fallback microphone"));
}

TEST_F(AudioManagerTest, OnlyTheGapSinceTheLastBufferCountsAndExactlyTheTimeoutIsNoStall)
{
    makeWith({usb()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    main.advanceSeconds(0.1);
    deliver();
    const Duration last = main.now();
    EXPECT_FALSE(manager->detectCaptureStall(last + seconds(0.5)));
    const auto stall = manager->detectCaptureStall(last + seconds(0.51));
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->kind, CaptureStallKind::buffersStopped);
    // Long after the start, buffers that keep coming are no stall.
    for (int i = 0; i < 100; ++i) {
        main.advanceSeconds(0.02);
        deliver();
    }
    EXPECT_TRUE(events.empty());
    main.advanceSeconds(0.75);
    EXPECT_TRUE(logged("Capture session stalled - no audio buffers received for"));
    // Still listed, no other device: the same device is tried again.
    EXPECT_EQ(restarts, (std::vector<Reason>{Reason::sessionInterrupted}));
}

TEST_F(AudioManagerTest, AStallOnADeviceThatIsGoneWithoutFallbackAsksForActiveDeviceUnavailable)
{
    makeWith({usb()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    deliver();
    server->snapshot.sources.clear();  // gone, the notice still on its way
    main.advanceSeconds(1.0);
    EXPECT_EQ(restarts, (std::vector<Reason>{Reason::activeDeviceUnavailable}));
}

TEST_F(AudioManagerTest, AStallIsBlamedOnceOnTheOpenedDeviceNotAgainOnTheFallback)
{
    // Auto on the default; two other devices listed. Without the guard, the next tick would
    // blame the fallback (never opened) and switch back to the failed default.
    const auto third = FakeAudioServer::source("third", "Third Mic");
    makeWith({usb(), headset(), third}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    deliver();
    main.advanceSeconds(1.0);
    ASSERT_EQ(manager->effectiveInputUID(), headset().uid);
    main.advanceSeconds(1.0);  // four more ticks, still stalled
    EXPECT_EQ(events, (std::vector<std::string>{"warning: USB Microphone stopped responding. Murmo switched to Headset.",
                                                "restart: activeDeviceUnavailable"}));
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);

    // The owner stops capture: the stop-time stall test must not blame the fallback either.
    manager->stopCapture();
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_FALSE(logged("Preparing a fallback microphone"));
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);
    ASSERT_TRUE(manager->startCapture());
    EXPECT_EQ(server->lastStream()->uid, headset().uid);
}

TEST_F(AudioManagerTest, StopAfterADeviceVanishedDuringCaptureDoesNotBlameTheFallback)
{
    const auto third = FakeAudioServer::source("third", "Third Mic");
    makeWith({usb(), headset(), third}, usb().uid);
    manager->selectManualMicrophone(headset().uid);
    ASSERT_TRUE(manager->startCapture());
    // Headset vanishes and the manual choice goes back to Auto on the USB microphone.
    server->removeSource(headset().uid);
    main.runUntilIdle();
    ASSERT_EQ(manager->effectiveInputUID(), usb().uid);
    clearEvents();
    main.advanceSeconds(0.9);  // no buffer ever came; the ticks at 0.5 and 0.75 s see no stall yet
    manager->stopCapture();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
}

TEST_F(AudioManagerTest, AStallFoundAtStopPreparesTheFallbackWithoutARestart)
{
    makeWith({usb(), headset()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    deliver();
    main.advanceSeconds(0.45);  // before the first tick
    manager->stopCapture();  // 0.45 s gap: no stall yet
    EXPECT_TRUE(events.empty());

    ASSERT_TRUE(manager->startCapture());
    deliver();
    main.advanceSeconds(0.3);
    // The tick at 0.5 s sees a 0.5 s gap at most; stop at 0.55 s sees more than 0.5 s.
    main.advanceSeconds(0.25);
    manager->stopCapture();
    EXPECT_TRUE(logged("Preparing a fallback microphone for the next session"));
    EXPECT_EQ(events, (std::vector<std::string>{"warning: USB Microphone stopped responding. Murmo switched to Headset."}));
    EXPECT_EQ(manager->effectiveInputUID(), headset().uid);
}

TEST_F(AudioManagerTest, ASlowSubscriberDoesNotMakeAHealthyDeviceLookStalled)
{
    makeWith({usb(), headset()}, usb().uid);
    ASSERT_TRUE(manager->startCapture());
    // Buffers keep arriving but the capture scheduler never gets to deliver them.
    for (int i = 0; i < 150; ++i) {
        main.advanceSeconds(0.02);
        deliver();
    }
    EXPECT_TRUE(events.empty());
    EXPECT_GT(capture.pendingCount(), 100u);
}

// ---------------------------------------------------------------------------------------------
// Lid

TEST_F(AudioManagerTest, StartWithTheLidClosedOverTheBuiltInMicrophone)
{
    struct Case {
        const char* label;
        std::vector<audio::SourceInfo> sources;
        std::optional<QString> defaultUid;
        std::optional<QString> manualChoice;
        std::optional<bool> lidClosed;
        bool starts;
        std::optional<QString> opened;
        std::vector<std::string> events;
        Mode modeAfter;
    };
    const std::vector<Case> cases = {
        {"manual built-in, external default", {builtIn(), usb()}, usb().uid, builtIn().uid, true, true, usb().uid,
         {"warning: Built-in Microphone stopped responding. Murmo switched to Auto using USB Microphone."},
         Mode::automatic},
        {"only the built-in microphone", {builtIn()}, builtIn().uid, std::nullopt, true, false, std::nullopt,
         {"warning: Built-in Microphone can't be used with the lid closed. Choose another microphone."}, Mode::automatic},
        {"lid open", {builtIn()}, builtIn().uid, std::nullopt, false, true, builtIn().uid, {}, Mode::automatic},
        {"lid unknown", {builtIn()}, builtIn().uid, std::nullopt, std::nullopt, true, builtIn().uid, {}, Mode::automatic},
        {"external microphone", {builtIn(), usb()}, usb().uid, std::nullopt, true, true, usb().uid, {}, Mode::automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server = std::make_shared<FakeAudioServer>();
        settings = SettingsStore::inMemory();
        clearEvents();
        makeWith(c.sources, c.defaultUid);
        if (c.manualChoice)
            manager->selectManualMicrophone(*c.manualChoice);
        *lid = c.lidClosed;
        EXPECT_EQ(manager->startCapture(), c.starts);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(manager->microphoneSelectionMode(), c.modeAfter);
        if (c.opened) {
            ASSERT_TRUE(server->lastStream());
            EXPECT_EQ(server->lastStream()->uid, *c.opened);
        } else {
            EXPECT_FALSE(server->lastStream());
            EXPECT_EQ(manager->effectiveInputUID(), manager->desiredInputUID());
        }
        manager.reset();
    }
}

TEST_F(AudioManagerTest, LidClosingDuringCaptureIsHandledOncePerClosing)
{
    makeWith({builtIn(), usb()}, builtIn().uid);
    *lid = false;
    ASSERT_TRUE(manager->startCapture());
    auto keepDelivering = [&](double s) {
        for (int i = 0; i < static_cast<int>(s / 0.02); ++i) {
            main.advanceSeconds(0.02);
            deliver();
        }
    };
    keepDelivering(0.6);
    *lid = true;
    keepDelivering(0.6);
    EXPECT_TRUE(logged("⚠️ AudioManager: Lid closed while using Built-in Microphone"));
    EXPECT_EQ(events, (std::vector<std::string>{"warning: Built-in Microphone stopped responding. Murmo switched to USB Microphone.",
                                                "restart: activeDeviceUnavailable"}));
    // Still closed at stop: already handled, nothing more.
    manager->stopCapture();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(AudioManagerTest, LidClosingWithoutFallbackWarnsAndAsksForARestart)
{
    makeWith({builtIn()}, builtIn().uid);
    *lid = false;
    ASSERT_TRUE(manager->startCapture());
    deliver();
    *lid = true;
    main.advanceSeconds(0.5);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "warning: Built-in Microphone can't be used with the lid closed and no fallback microphone is available.",
                          "restart: activeDeviceUnavailable"}));
}

TEST_F(AudioManagerTest, LidClosedOnlyNoticedAtStopPreparesTheFallback)
{
    makeWith({builtIn(), usb()}, builtIn().uid);
    *lid = false;
    ASSERT_TRUE(manager->startCapture());
    deliver();
    main.advanceSeconds(0.3);  // before the first tick
    *lid = true;
    manager->stopCapture();
    EXPECT_EQ(events, (std::vector<std::string>{"warning: Built-in Microphone stopped responding. Murmo switched to USB Microphone."}));
    EXPECT_EQ(manager->effectiveInputUID(), usb().uid);
}

TEST_F(AudioManagerTest, LidClosingOverAnExternalMicrophoneChangesNothing)
{
    makeWith({builtIn(), usb()}, usb().uid);
    *lid = false;
    ASSERT_TRUE(manager->startCapture());
    deliver();
    *lid = true;
    main.advanceSeconds(0.3);
    deliver();
    main.advanceSeconds(0.3);
    manager->stopCapture();
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioManagerTest, EmptyDictationWarningNamesTheBuiltInMicrophoneOnlyWithTheLidClosed)
{
    struct Case {
        const char* label;
        std::vector<audio::SourceInfo> sources;
        std::optional<QString> defaultUid;
        std::optional<QString> manualChoice;
        std::optional<bool> lidClosed;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"built-in default, external listed", {builtIn(), usb()}, builtIn().uid, std::nullopt, true,
         QString("Built-in Microphone can't be used with the lid closed. Switch to USB Microphone or Auto.")},
        {"built-in only", {builtIn()}, builtIn().uid, std::nullopt, true,
         QString("Built-in Microphone can't be used with the lid closed. Choose another microphone.")},
        {"manual external, built-in default", {builtIn(), usb()}, builtIn().uid, usb().uid, true, std::nullopt},
        {"lid open", {builtIn()}, builtIn().uid, std::nullopt, false, std::nullopt},
        {"no lid", {builtIn()}, builtIn().uid, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        settings = SettingsStore::inMemory();
        makeWith(c.sources, c.defaultUid);
        if (c.manualChoice)
            manager->selectManualMicrophone(*c.manualChoice);
        *lid = c.lidClosed;
        EXPECT_EQ(manager->lidClosedMicrophoneWarning(), c.expected);
        manager.reset();
    }
}

}  // namespace
