#include "shell/LaunchSettings.h"
#include "app/cues/SoundCueManager.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace murmo {
namespace {

// As at start-up: every key's default registered (not stored), the sound cues' by their manager.
std::unique_ptr<SettingsStore> launchStore(QVariantMap stored = {})
{
    auto settings = SettingsStore::inMemory(std::move(stored));
    SoundCueManager::registerDefaults(*settings);
    settings_keys::registerDefaults(*settings);
    return settings;
}

TEST(LaunchSettings, FirstLaunchStoresSixteenKeysInOrderAndSeedsLanguagesFromTheGeneralOne)
{
    auto settings = launchStore();
    QSignalSpy changes(settings.get(), &SettingsStore::changed);

    const QStringList written = writeLaunchSettings(*settings);

    const QStringList expected{"fnKeyMode",
                               "fnKeyEnabled",
                               "customHotkeyEnabled",
                               "enablePunctuation",
                               "showInDock",
                               "selectedEngine",
                               "selectedLanguage",
                               "selectedLanguage.appleSpeechAnalyzer",
                               "selectedLanguage.appleSpeech",
                               "selectedLanguage.whisper",
                               "selectedModelId",
                               "enableWhisperVAD",
                               "useOnDeviceOnly",
                               "enableAICleanup",
                               "copyTranscriptionsToClipboard",
                               "enableVisualContext"};
    EXPECT_EQ(written, expected);
    QStringList changedKeys;
    for (const auto& args : changes)
        changedKeys << args.at(0).toString();
    EXPECT_EQ(changedKeys, expected);

    const QVariantMap stored = settings->storedValues();
    EXPECT_EQ(stored.size(), 16);
    EXPECT_EQ(stored.value("fnKeyMode"), QVariant(QStringLiteral("hold")));
    EXPECT_EQ(stored.value("selectedEngine"), QVariant(QStringLiteral("appleSpeechAnalyzer")));
    EXPECT_EQ(stored.value("selectedModelId"), QVariant(QString()));
    EXPECT_EQ(stored.value("showInDock"), QVariant(false));
    EXPECT_EQ(stored.value("copyTranscriptionsToClipboard"), QVariant(true));
    // The whisper default "en" applies only to a blank general language; here it was stored first.
    for (const char* key : {"selectedLanguage.appleSpeechAnalyzer", "selectedLanguage.appleSpeech", "selectedLanguage.whisper"})
        EXPECT_EQ(stored.value(key), QVariant(QStringLiteral("en-US"))) << key;
    for (const char* key : {"soundCuesEnabled", "startSoundCue", "stopSoundCue"})
        EXPECT_FALSE(settings->hasStoredValue(key)) << key;
}

TEST(LaunchSettings, StoredValuesAreKeptAndTheLegacyEngineIsReplaced)
{
    struct Case {
        const char* name;
        QVariantMap stored;
        QVariantMap expected;  // values after launch
        QStringList notWritten;
    };
    const Case cases[] = {
        {"legacy engine becomes the analyzer",
         {{"selectedEngine", "appleSpeech"}},
         {{"selectedEngine", "appleSpeechAnalyzer"}},
         {}},
        {"whisper stays", {{"selectedEngine", "whisper"}}, {{"selectedEngine", "whisper"}}, {"selectedEngine"}},
        {"an unknown engine string stays", {{"selectedEngine", "gpt"}}, {{"selectedEngine", "gpt"}}, {"selectedEngine"}},
        {"a non-string engine counts as absent", {{"selectedEngine", 3}}, {{"selectedEngine", "appleSpeechAnalyzer"}}, {}},
        {"general language trimmed into each engine",
         {{"selectedLanguage", "  de-DE \n"}},
         {{"selectedLanguage", "  de-DE \n"},
          {"selectedLanguage.appleSpeechAnalyzer", "de-DE"},
          {"selectedLanguage.appleSpeech", "de-DE"},
          {"selectedLanguage.whisper", "de-DE"}},
         {"selectedLanguage"}},
        {"blank general language gives each engine its default",
         {{"selectedLanguage", "   "}},
         {{"selectedLanguage.appleSpeechAnalyzer", "en-US"},
          {"selectedLanguage.appleSpeech", "en-US"},
          {"selectedLanguage.whisper", "en"}},
         {"selectedLanguage"}},
        {"a stored per-engine language stays",
         {{"selectedLanguage.whisper", "fr"}},
         {{"selectedLanguage.whisper", "fr"}, {"selectedLanguage.appleSpeech", "en-US"}},
         {"selectedLanguage.whisper"}},
        {"switches that are off stay off",
         {{"fnKeyEnabled", false}, {"enableAICleanup", false}, {"fnKeyMode", "toggle"}},
         {{"fnKeyEnabled", false}, {"enableAICleanup", false}, {"fnKeyMode", "toggle"}},
         {"fnKeyEnabled", "enableAICleanup", "fnKeyMode"}},
        {"a stored sound choice is left alone",
         {{"startSoundCue", "Glass"}},
         {{"startSoundCue", "Glass"}},
         {"startSoundCue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = launchStore(c.stored);
        const QStringList written = writeLaunchSettings(*settings);
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(settings->value(it.key()), it.value()) << it.key().toStdString();
        for (const QString& key : c.notWritten)
            EXPECT_FALSE(written.contains(key)) << key.toStdString();
    }
}

TEST(LaunchSettings, ASecondLaunchWritesNothing)
{
    auto settings = launchStore();
    writeLaunchSettings(*settings);
    EXPECT_TRUE(writeLaunchSettings(*settings).isEmpty());
}

// A finished setup opens again only for a permission that was really lost: a sound server that
// has not answered yet (it starts after Murmo at login) is none.
TEST(LaunchSettings, AFinishedSetupStandsUnlessAPermissionIsReallyLost)
{
    using P = PermissionState;
    struct Case {
        const char* name;
        StartupPermissions permissions;
        bool stands;
    };
    const Case cases[] = {
        {"everything granted", {P::granted, P::granted, P::granted, true}, true},
        {"sound server not up yet", {P::notDetermined, P::granted, P::granted, true}, true},
        {"server up, no microphone", {P::denied, P::granted, P::granted, true}, false},
        {"microphone restricted", {P::restricted, P::granted, P::granted, true}, false},
        {"accessibility still off", {P::granted, P::granted, P::denied, true}, false},
        {"accessibility not needed (Wayland)", {P::granted, P::granted, P::denied, false}, true},
        {"speech refused", {P::granted, P::denied, P::granted, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(finishedSetupStands(c.permissions), c.stands);
    }
}

}  // namespace
}  // namespace murmo
