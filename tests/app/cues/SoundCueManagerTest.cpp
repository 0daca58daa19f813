#include "app/cues/SoundCueManager.h"

#include "core/SettingsStore.h"
#include "support/QtTestUtils.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

#include <gtest/gtest.h>

namespace murmo {
namespace {

TEST(SoundCueManager, CatalogueIsTheFourteenNamesInOrderWithTheirNamesAsLabels)
{
    const QStringList expected{"Basso", "Blow", "Bottle", "Frog", "Funk", "Glass", "Hero",
                               "Morse", "Ping", "Pop", "Purr", "Sosumi", "Submarine", "Tink"};
    QStringList names;
    for (const auto& option : SoundCueManager::availableSounds()) {
        EXPECT_EQ(option.label, option.name);
        names.push_back(option.name);
    }
    EXPECT_EQ(names, expected);
}

TEST(SoundCueManager, EveryCatalogueNameHasAShippedSoundThatLoads)
{
    SoundCueManager cues;
    for (const auto& option : SoundCueManager::availableSounds()) {
        SCOPED_TRACE(option.name.toStdString());
        QSoundEffect* sound = cues.cachedSound(option.name);
        ASSERT_NE(sound, nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return sound->status() != QSoundEffect::Loading; }));
        EXPECT_EQ(sound->status(), QSoundEffect::Ready);
        EXPECT_TRUE(sound->isLoaded());
        // Loaded once, reused afterwards.
        EXPECT_EQ(cues.cachedSound(option.name), sound);
    }
}

TEST(SoundCueManager, NamesOutsideTheCatalogueAreNeverLookedUp)
{
    QStringList looked;
    SoundCueManager cues([&](const QString& name) {
        looked.push_back(name);
        return SoundCueManager::bundledSound(name);
    });
    for (const QString& name : {QStringLiteral("tink"), QStringLiteral("Tink "), QString(), QStringLiteral("Beep")})
        cues.play(name, 0.5f);
    EXPECT_TRUE(looked.isEmpty());
    EXPECT_TRUE(cues.findChildren<QSoundEffect*>().isEmpty());
}

TEST(SoundCueManager, ACueThatCannotBeLoadedIsNotCachedAndIsLookedUpAgain)
{
    int lookups = 0;
    SoundCueManager cues([&](const QString&) {
        ++lookups;
        return QUrl();
    });
    cues.play(QStringLiteral("Glass"), 0.12f);
    cues.play(QStringLiteral("Glass"), 0.12f);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(cues.cachedSound(QStringLiteral("Glass")), nullptr);
}

TEST(SoundCueManager, PlayingTwiceReusesOneSoundAtTheLatestVolume)
{
    SoundCueManager cues;
    cues.play(QStringLiteral("Pop"), 0.12f);
    cues.play(QStringLiteral("Pop"), 0.08f);
    const auto sounds = cues.findChildren<QSoundEffect*>();
    ASSERT_EQ(sounds.size(), 1);
    EXPECT_FLOAT_EQ(sounds.front()->volume(), 0.08f);
    // Qt loads the sound on a thread of its own; leaving while it still loads races Qt's
    // teardown of its plugin loader at process exit.
    EXPECT_TRUE(test::waitUntil([&] { return sounds.front()->status() != QSoundEffect::Loading; }));
    if (QMediaDevices::defaultAudioOutput().isNull())
        return;  // without a sound output nothing plays, and nothing fails
    EXPECT_TRUE(test::waitUntil([&] { return sounds.front()->isPlaying(); }));
}

TEST(SoundCueManager, EnabledSwitchReadsTrueUnlessABooleanSaysOtherwise)
{
    struct Case {
        const char* name;
        QVariant stored;
        bool expected;
    };
    const Case cases[] = {
        {"absent", QVariant(), true},
        {"stored true", true, true},
        {"stored false", false, false},
        {"a string", QStringLiteral("false"), true},
        {"a number", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = SettingsStore::inMemory();
        SoundCueManager::registerDefaults(*settings);
        if (c.stored.isValid())
            settings->setValue(SoundCueManager::soundCuesEnabledKey(), c.stored);
        EXPECT_EQ(SoundCueManager::soundCuesEnabled(*settings), c.expected);
    }
}

TEST(SoundCueManager, RegisteredDefaultsComeBackWhenTheStoredValueIsRemoved)
{
    auto settings = SettingsStore::inMemory();
    SoundCueManager::registerDefaults(*settings);
    EXPECT_EQ(settings->string(SoundCueManager::startSoundCueKey()), QStringLiteral("Tink"));
    EXPECT_EQ(settings->string(SoundCueManager::stopSoundCueKey()), QStringLiteral("Pop"));
    EXPECT_FALSE(settings->hasStoredValue(SoundCueManager::startSoundCueKey()));
    settings->setString(SoundCueManager::startSoundCueKey(), QStringLiteral("Hero"));
    EXPECT_EQ(settings->string(SoundCueManager::startSoundCueKey()), QStringLiteral("Hero"));
    settings->remove(SoundCueManager::startSoundCueKey());
    EXPECT_EQ(settings->string(SoundCueManager::startSoundCueKey()), QStringLiteral("Tink"));
}

}  // namespace
}  // namespace murmo
