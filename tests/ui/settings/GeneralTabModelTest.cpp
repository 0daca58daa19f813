#include "../../capture/CaptureHarness.h"

#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/SettingsKeys.h"
#include "data/notes/TranscriptionStore.h"
#include "ui/settings/GeneralTabModel.h"
#include "ui/settings/LaunchAtLogin.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace murmo {
namespace {

class GeneralTabTest : public test::CaptureHarness {
protected:
    NotificationCenter center;
    QTemporaryDir xdg;
    std::unique_ptr<LaunchAtLogin> autostart;
    std::unique_ptr<TranscriptionStore> notes;
    std::optional<QDateTime> noteTime;  // when notes are written; none: now
    std::vector<QString> posted;
    QObject observer;

    void SetUp() override
    {
        CaptureHarness::SetUp();
        settings_keys::registerDefaults(*settings);
        autostart = std::make_unique<LaunchAtLogin>(xdg.path(), QStringLiteral("/usr/bin/murmo"));
        notes = std::make_unique<TranscriptionStore>(
            NotesStoreLocation::inMemory(), *settings, std::nullopt, QStringLiteral("legacyNotesMigrated.v1"),
            [this] { return noteTime.value_or(QDateTime::currentDateTimeUtc()); });
        for (const char* name : {"UpdateHotkey", "CustomHotkeyRecordingDidBegin", "EngineChanged", "LanguageChanged"})
            center.addObserver(&observer, QString::fromLatin1(name), [this, name](const QVariantMap&) {
                posted.push_back(QString::fromLatin1(name));
            });
    }
    void TearDown() override
    {
        notes.reset();
        CaptureHarness::TearDown();
    }

    SettingsServices services()
    {
        SettingsServices s;
        s.settings = settings.get();
        s.notifications = &center;
        s.mainScheduler = &main;
        s.backgroundScheduler = &capture;
        s.transcriptionStore = notes.get();
        s.audioManager = manager.get();
        s.launchAtLogin = autostart.get();
        return s;
    }

    void addNote(const QString& body, int daysAgo)
    {
        noteTime = QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(daysAgo) * 86400 - 60);
        // Made as if then: no later reading of the clock was seen yet (one that was would make
        // this a clock behind, and the note not old).
        settings->remove(settings_keys::notesClockSeen);
        notes->createNote(std::nullopt, body, 1.0f, EngineType::whisper, std::nullopt);
        noteTime.reset();
    }
};

TEST_F(GeneralTabTest, OpeningThePaneChangesNothingAndPostsNothing)
{
    makeWith({builtIn()}, builtIn().uid);
    const QVariantMap before = settings->storedValues();
    GeneralTabModel pane(services());
    main.runUntilIdle();
    pane.close();
    EXPECT_EQ(settings->storedValues(), before);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(pane.retentionDropdown()->selectedTitle(), QStringLiteral("Forever"));
}

TEST_F(GeneralTabTest, MicrophoneHelpFollowsTheModeAndTheDevices)
{
    makeWith({builtIn(), usb()}, builtIn().uid);
    GeneralTabModel pane(services());
    EXPECT_EQ(pane.microphoneHelpText(),
              QStringLiteral("Murmo will follow your desktop's sound settings and use Built-in Microphone when listening starts."));
    EXPECT_EQ(pane.microphoneDropdown()->options().size(), 3u);

    pane.microphoneDropdown()->selectOption(QStringLiteral("manual:") + usb().uid);
    EXPECT_EQ(pane.currentMicrophoneSelection(), QStringLiteral("manual:") + usb().uid);
    EXPECT_EQ(pane.microphoneHelpText(), QStringLiteral("Murmo will keep using USB Microphone until you switch back to Auto."));

    server->removeSource(usb().uid);
    main.runUntilIdle();
    capture.runUntilIdle();
    main.runUntilIdle();
    if (pane.currentMicrophoneSelection() != QLatin1String("auto")) {
        EXPECT_EQ(pane.microphoneHelpText(),
                  QStringLiteral("The selected microphone is unavailable. Murmo will fall back to Auto."));
        EXPECT_EQ(pane.microphoneDropdown()->selectedTitle(), QString());
    }
    pane.applyMicrophoneSelection(QStringLiteral("bogus"));  // neither auto nor manual: ignored
    pane.microphoneDropdown()->selectOption(QStringLiteral("auto"));
    EXPECT_EQ(pane.currentMicrophoneSelection(), QStringLiteral("auto"));
}

TEST_F(GeneralTabTest, NoMicrophonesOffersOnlyAuto)
{
    makeWith({}, std::nullopt);
    GeneralTabModel pane(services());
    EXPECT_TRUE(pane.noMicrophones());
    EXPECT_EQ(pane.microphoneDropdown()->options().size(), 1u);
    EXPECT_EQ(pane.microphoneHelpText(), QStringLiteral("Murmo will follow your desktop's default microphone."));
}

TEST_F(GeneralTabTest, ShorterRetentionAsksFirstNamingHowManyNotesGo)
{
    makeWith({builtIn()}, builtIn().uid);
    addNote(QStringLiteral("old one"), 40);
    addNote(QStringLiteral("old two"), 10);
    addNote(QStringLiteral("fresh"), 0);
    GeneralTabModel pane(services());

    pane.retentionDropdown()->selectOption(30);
    EXPECT_TRUE(pane.confirmationVisible());
    EXPECT_TRUE(pane.confirmationMessage().startsWith(QStringLiteral("1 note was last changed more than 30 days ago")));
    EXPECT_FALSE(settings->hasStoredValue(settings_keys::retentionDays));
    pane.cancelConfirmation();
    EXPECT_EQ(notes->notes().size(), 3);
    EXPECT_EQ(pane.retentionDropdown()->selectedTitle(), QStringLiteral("Forever"));

    pane.retentionDropdown()->selectOption(7);
    EXPECT_TRUE(pane.confirmationMessage().startsWith(QStringLiteral("2 notes were")));
    pane.confirm();
    EXPECT_EQ(settings->integer(settings_keys::retentionDays), 7);
    EXPECT_EQ(notes->notes().size(), 1);

    // Nothing older: stored at once; the same value again purges nothing and asks nothing.
    pane.retentionDropdown()->selectOption(1);
    EXPECT_FALSE(pane.confirmationVisible());
    EXPECT_EQ(settings->integer(settings_keys::retentionDays), 1);
    pane.retentionDropdown()->selectOption(0);
    EXPECT_EQ(settings->integer(settings_keys::retentionDays), 0);
    EXPECT_EQ(notes->notes().size(), 1);
}

// While the cleanup doubts the clock (it would make even the newest note too old), the pane says
// why old notes stay, and only the user's confirmation deletes them: a retention change nobody
// confirmed deletes nothing, as the cleanup at start does not. The confirmation names the clock.
TEST_F(GeneralTabTest, OldNotesKeptForADoubtedClockGoOnlyWhenTheUserConfirms)
{
    makeWith({builtIn()}, builtIn().uid);
    addNote(QStringLiteral("forty days old"), 40);
    addNote(QStringLiteral("fifty days old"), 50);
    settings->setInteger(settings_keys::retentionDays, 30);
    ASSERT_TRUE(notes->cleanupOldNotes(30, TranscriptionStore::CleanupTrigger::automatic).clockDoubted);
    GeneralTabModel pane(services());
    EXPECT_TRUE(pane.clockDoubt().startsWith(QStringLiteral("Old notes are kept: the clock says it is")))
        << pane.clockDoubt().toStdString();

    // Set by something other than the pane's confirmation: nothing goes.
    settings->setInteger(settings_keys::retentionDays, 7);
    EXPECT_EQ(notes->notes().size(), 2);
    EXPECT_FALSE(pane.clockDoubt().isEmpty());

    // The retention already chosen asks, naming the clock first; Cancel keeps every note.
    pane.retentionDropdown()->selectOption(7);
    ASSERT_TRUE(pane.confirmationVisible());
    EXPECT_EQ(pane.confirmationTitle(), QStringLiteral("Delete older notes?"));
    EXPECT_TRUE(pane.confirmationMessage().startsWith(QStringLiteral("The clock says it is ")))
        << pane.confirmationMessage().toStdString();
    EXPECT_TRUE(pane.confirmationMessage().contains(QStringLiteral("2 notes were last changed more than 7 days ago")))
        << pane.confirmationMessage().toStdString();
    pane.cancelConfirmation();
    EXPECT_EQ(notes->notes().size(), 2);

    int changed = 0;
    QObject::connect(&pane, &GeneralTabModel::changed, &pane, [&] { ++changed; });
    pane.requestOldNotesDeletion();
    ASSERT_TRUE(pane.confirmationVisible());
    pane.confirm();
    EXPECT_TRUE(notes->notes().isEmpty());
    EXPECT_FALSE(notes->clockDoubt());
    EXPECT_TRUE(pane.clockDoubt().isEmpty());
    EXPECT_GE(changed, 1) << "the pane's line follows the doubt";
    EXPECT_EQ(settings->integer(settings_keys::retentionDays), 7);
}

TEST_F(GeneralTabTest, AClosedPaneLeavesSettingChangesToThePaneShownNext)
{
    makeWith({builtIn()}, builtIn().uid);
    addNote(QStringLiteral("old"), 40);
    GeneralTabModel closed(services());
    closed.close();
    settings->setBool(settings_keys::fnKeyEnabled, false);
    settings->setInteger(settings_keys::retentionDays, 30);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(notes->notes().size(), 1);
}

TEST_F(GeneralTabTest, ClearAllNotesOnlyAfterConfirmation)
{
    makeWith({builtIn()}, builtIn().uid);
    addNote(QStringLiteral("keep me"), 0);
    GeneralTabModel pane(services());
    pane.requestClearAllData();
    EXPECT_EQ(pane.confirmationTitle(), QStringLiteral("Clear all data"));
    // The user's Cancel is an answer, not a problem: it is told, but not as an error.
    QStringList told;
    diag::setOutputSink([&](const std::string& text) { told << QString::fromStdString(text); });
    pane.cancelConfirmation();
    diag::setOutputSink(nullptr);
    EXPECT_EQ(notes->notes().size(), 1);
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("User cancelled clear operation"))) << told[0].toStdString();
    EXPECT_FALSE(told[0].startsWith(QStringLiteral("❌")) || told[0].startsWith(QStringLiteral("⚠️"))) << told[0].toStdString();
    pane.requestClearAllData();
    pane.confirm();
    EXPECT_EQ(notes->notes().size(), 0);
}

TEST_F(GeneralTabTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry)
{
    makeWith({builtIn()}, builtIn().uid);
    GeneralTabModel pane(services());
    const QString path = xdg.path() + QStringLiteral("/autostart/com.murmo.Murmo.desktop");
    EXPECT_FALSE(pane.launchAtLogin());
    pane.toggleLaunchAtLogin();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(pane.launchAtLogin());
    EXPECT_TRUE(settings->boolean(settings_keys::launchAtLogin));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/usr/bin/murmo\"\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    file.close();

    pane.toggleLaunchAtLogin();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(pane.launchAtLogin());
    EXPECT_FALSE(settings->boolean(settings_keys::launchAtLogin));

    // A removed entry is what counts, whatever the key says.
    settings->setBool(settings_keys::launchAtLogin, true);
    EXPECT_FALSE(pane.launchAtLogin());
}

TEST_F(GeneralTabTest, SoundPickersStoreWithoutPlayingAndHideWithTheSwitch)
{
    makeWith({builtIn()}, builtIn().uid);
    GeneralTabModel pane(services());
    EXPECT_EQ(pane.startSoundDropdown()->selectedTitle(), QStringLiteral("Tink"));
    EXPECT_EQ(pane.startSoundDropdown()->options().size(), 14u);
    pane.startSoundDropdown()->selectOption(QStringLiteral("Glass"));
    EXPECT_EQ(settings->string(settings_keys::startSoundCue), QStringLiteral("Glass"));
    pane.toggleSoundCues();
    EXPECT_FALSE(pane.soundCuesEnabled());
    EXPECT_EQ(settings->string(settings_keys::startSoundCue), QStringLiteral("Glass"));
}

}  // namespace
}  // namespace murmo
