#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace murmo;

TEST(SettingsKeysTest, EveryStoredNameIsDeclaredOnceAndLaunchKeysAreInTheTable)
{
    std::set<std::string> names;
    for (const SettingKey& key : settings_keys::allKeys)
        EXPECT_TRUE(names.insert(key.name).second) << key.name << " is declared twice";
    for (const SettingKey& key : settings_keys::launchKeys)
        EXPECT_TRUE(names.contains(key.name)) << key.name << " is written at launch but not in allKeys";
}

TEST(SettingsKeysTest, RegisteringDefaultsStoresNothingAndReadsAgreeWithUnregisteredReads)
{
    auto registered = SettingsStore::inMemory();
    auto bare = SettingsStore::inMemory();
    settings_keys::registerDefaults(*registered);

    EXPECT_TRUE(registered->storedValues().isEmpty());
    for (const SettingKey& key : settings_keys::allKeys) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(registered->value(key.key()), key.defaultValue());
        EXPECT_EQ(registered->value(key), bare->value(key));
        EXPECT_EQ(registered->string(key), bare->string(key));
        EXPECT_EQ(registered->boolean(key), bare->boolean(key));
        EXPECT_EQ(registered->integer(key), bare->integer(key));
    }
}

TEST(SettingsKeysTest, StoredValuesWinOverTheDefault)
{
    auto store = SettingsStore::inMemory({{"selectedEngine", "whisper"}, {"copyTranscriptionsToClipboard", false}});
    settings_keys::registerDefaults(*store);
    EXPECT_EQ(store->string(settings_keys::selectedEngine), "whisper");
    EXPECT_FALSE(store->boolean(settings_keys::copyTranscriptionsToClipboard));
    EXPECT_FALSE(store->hasStoredValue(settings_keys::fnKeyMode));
    EXPECT_EQ(store->string(settings_keys::fnKeyMode), "hold");
    const SettingKey* whisperLanguage = settings_keys::find(u"selectedLanguage.whisper");
    ASSERT_NE(whisperLanguage, nullptr);
    EXPECT_FALSE(whisperLanguage->hasDefault);
    EXPECT_EQ(settings_keys::find(u"noSuchKey"), nullptr);
}
