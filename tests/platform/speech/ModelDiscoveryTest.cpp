#include "platform/speech/PocketsphinxModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace murmo::speechplatform;

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(ModelDiscoveryTest, FindsCompleteModelsOnlyAndPrefersTheWordModel)
{
    QTemporaryDir root;
    const QString en = root.filePath("en-us");
    touch(en + "/en-us/mdef");
    touch(en + "/en-us/means");
    touch(en + "/cmudict-en-us.dict");
    touch(en + "/en-us-phone.lm.bin");
    touch(en + "/en-us.lm.bin");
    // No language model: not a usable model.
    touch(root.filePath("fr-fr/fr/mdef"));
    touch(root.filePath("fr-fr/fr/means"));
    touch(root.filePath("fr-fr/fr.dict"));
    // Not a locale.
    touch(root.filePath("not a locale!/x.dict"));

    const auto models = discoverModels({root.path(), root.filePath("missing")});
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].localeIdentifier, "en-US");
    EXPECT_EQ(models[0].acousticModel, QDir(en + "/en-us").absolutePath());
    EXPECT_EQ(models[0].dictionary, QDir(en).filePath("cmudict-en-us.dict"));
    EXPECT_EQ(models[0].languageModel, QDir(en).filePath("en-us.lm.bin"));
}

TEST(ModelDiscoveryTest, LocaleIdentifiers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"en-us", "en-US"}, {"en_US", "en-US"}, {"de", "de"}, {"zh-hant-tw", "zh-Hant-TW"}, {"", ""}, {"!!", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(canonicalLocaleIdentifier(text), expected) << text;
    EXPECT_EQ(maximizedLocale("en"), maximizedLocale("en-US"));
    EXPECT_NE(maximizedLocale("en-GB"), maximizedLocale("en-US"));
}
