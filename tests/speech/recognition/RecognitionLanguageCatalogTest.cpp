#include "speech/RecognitionLanguageCatalog.h"

#include "FakeSpeechPlatform.h"
#include "core/SettingsStore.h"
#include "speech/WhisperLanguages.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

using namespace murmo;
using namespace murmo::testing;

namespace {

class RecognitionLanguageCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    FakePlatform platform;
    std::unique_ptr<SettingsStore> store = SettingsStore::inMemory();
};

class FixedCodes final : public WhisperLanguageSource {
public:
    explicit FixedCodes(std::vector<std::string> codes) : codes_(std::move(codes)) {}
    std::vector<std::string> languageCodes() const override { return codes_; }

private:
    std::vector<std::string> codes_;
};

// A runtime whose models know fewer languages than it does.
class CodesPerModel final : public WhisperLanguageSource {
public:
    std::vector<std::string> languageCodes() const override { return {"de", "en", "yue", "zh"}; }
    std::vector<std::string> modelLanguageCodes(const QString& modelId, const QString&) const override
    {
        if (modelId == "english-only")
            return {"en"};
        return {"de", "en", "zh"};
    }
};

}  // namespace

TEST_F(RecognitionLanguageCatalogTest, SelectedLanguageFallsBackThroughTheKeys)
{
    using C = RecognitionLanguageCatalog;
    EXPECT_EQ(C::selectedLanguageIdentifier(EngineType::appleSpeechAnalyzer, *store), "en-US");
    EXPECT_EQ(C::selectedLanguageIdentifier(EngineType::appleSpeech, *store), "en-US");
    EXPECT_EQ(C::selectedLanguageIdentifier(EngineType::whisper, *store), "en");

    store->setString("selectedLanguage", " de-DE ");
    store->setString("selectedLanguage.whisper", "   ");
    EXPECT_EQ(C::selectedLanguageIdentifier(EngineType::whisper, *store), "de-DE");
    store->setString("selectedLanguage.whisper", "fr");
    EXPECT_EQ(C::selectedLanguageIdentifier(EngineType::whisper, *store), "fr");
    EXPECT_EQ(C::storedLanguage("selectedLanguage.appleSpeech", *store), std::nullopt);
}

TEST_F(RecognitionLanguageCatalogTest, StoresTrimmedButNotNormalized)
{
    using C = RecognitionLanguageCatalog;
    C::storeSelectedLanguage(" fr-FR ", EngineType::whisper, *store);
    EXPECT_EQ(store->string("selectedLanguage.whisper"), "fr-FR");
    EXPECT_EQ(store->string("selectedLanguage"), "fr-FR");
    C::storeSelectedLanguage(" \n", EngineType::appleSpeech, *store);
    EXPECT_FALSE(store->hasStoredValue("selectedLanguage.appleSpeech"));
    EXPECT_EQ(store->string("selectedLanguage"), "fr-FR");
}

TEST_F(RecognitionLanguageCatalogTest, WhisperLanguageCodes)
{
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"en_US", "en"},  {"EN-us", "en"},   {"zh-Hant-TW", "zh"}, {"yue-HK", "yue"}, {"yue-CN", "yue"},
        {"iw-IL", "he"},  {"in", "id"},      {"nb-NO", "no"},      {"haw", "haw"},    {"xx-YY", std::nullopt},
        {"", std::nullopt}, {"  ", std::nullopt}, {" de ", "de"},  {"-", std::nullopt},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(RecognitionLanguageCatalog::whisperLanguageCode(identifier), expected) << identifier;

    // Without "yue" or "zh" in the runtime's list, their special cases give nothing.
    setWhisperLanguageSource(std::make_shared<FixedCodes>(std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(RecognitionLanguageCatalog::whisperLanguageCode("yue-HK"), std::nullopt);
    EXPECT_EQ(RecognitionLanguageCatalog::whisperLanguageCode("zh-CN"), std::nullopt);
    setWhisperLanguageSource(nullptr);
}

TEST_F(RecognitionLanguageCatalogTest, WhisperOptionsComeInCodeOrderWithTheirCodes)
{
    setWhisperLanguageSource(std::make_shared<FixedCodes>(std::vector<std::string>{"jw", "en", "haw", "de", "en"}));
    const auto options = RecognitionLanguageCatalog::languageOptions(EngineType::whisper, *platform);
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0], (RecognitionLanguageOption{"de", "German", QStringLiteral("de")}));
    EXPECT_EQ(options[1].identifier, "en");
    EXPECT_EQ(options[2], (RecognitionLanguageOption{"haw", "Hawaiian", QStringLiteral("haw")}));
    EXPECT_EQ(options[3], (RecognitionLanguageOption{"jw", "Javanese", QStringLiteral("jw")}));
    EXPECT_EQ(RecognitionLanguageCatalog::whisperLanguageDisplayName("qqq"), "qqq");
    setWhisperLanguageSource(nullptr);
    EXPECT_EQ(RecognitionLanguageCatalog::languageOptions(EngineType::whisper, *platform).size(), 100u);
}

// The Whisper list and the identifiers it resolves follow the chosen model's languages: a
// language the model lacks is neither offered nor resolved, though the runtime knows it.
TEST_F(RecognitionLanguageCatalogTest, WhisperLanguagesFollowTheModel)
{
    setWhisperLanguageSource(std::make_shared<CodesPerModel>());
    auto identifiers = [this](const std::optional<QString>& model) {
        QStringList out;
        for (const auto& option : RecognitionLanguageCatalog::languageOptions(EngineType::whisper, *platform, model))
            out << option.identifier;
        return out;
    };
    EXPECT_EQ(identifiers(std::nullopt), (QStringList{"de", "en", "yue", "zh"}));
    EXPECT_EQ(identifiers(QStringLiteral("whisper-base")), (QStringList{"de", "en", "zh"}));
    EXPECT_EQ(identifiers(QStringLiteral("english-only")), QStringList{"en"});

    using Catalog = RecognitionLanguageCatalog;
    EXPECT_EQ(Catalog::resolveSupportedLanguage("yue-HK", EngineType::whisper, *platform), "yue");
    EXPECT_EQ(Catalog::resolveSupportedLanguage("yue-HK", EngineType::whisper, *platform, QStringLiteral("whisper-base")),
              std::nullopt);
    EXPECT_EQ(Catalog::resolveSupportedLanguage("zh-Hant-TW", EngineType::whisper, *platform, QStringLiteral("whisper-base")),
              "zh");
    EXPECT_EQ(Catalog::resolveSupportedLanguage("de-DE", EngineType::whisper, *platform, QStringLiteral("english-only")),
              std::nullopt);
    setWhisperLanguageSource(nullptr);
}

TEST_F(RecognitionLanguageCatalogTest, AnalyzerOptionsMarkInstalledLocalesByKey)
{
    platform->transcriberLocales = {"fr-FR", "en-US", "de-DE"};
    platform->installedLocales = {"en_US"};
    const auto options = RecognitionLanguageCatalog::languageOptions(EngineType::appleSpeechAnalyzer, *platform);
    const std::vector<RecognitionLanguageOption> expected{
        {"en-US", "English (United States)", QStringLiteral("Installed")},
        {"fr-FR", "French (France)", QStringLiteral("Available")},
        {"de-DE", "German (Germany)", QStringLiteral("Available")},
    };
    EXPECT_EQ(options, expected);
}

TEST_F(RecognitionLanguageCatalogTest, LegacyOptionsShowUnavailableRecognizers)
{
    platform->locales = {"zz-ZZ", "en-US", "fr-FR"};
    platform->unavailable = {"fr-FR"};
    const auto options = RecognitionLanguageCatalog::languageOptions(EngineType::appleSpeech, *platform);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0], (RecognitionLanguageOption{"en-US", "English (United States)", std::nullopt}));
    EXPECT_EQ(options[1], (RecognitionLanguageOption{"fr-FR", "French (France)", QStringLiteral("Currently unavailable")}));
    // A locale the platform cannot name is ordered and shown by its identifier.
    EXPECT_EQ(options[2].displayName, "zz-ZZ");
}

TEST_F(RecognitionLanguageCatalogTest, LegacyLocaleMatchesByKeyOnly)
{
    platform->locales = {"en-GB", "en-US"};
    EXPECT_EQ(RecognitionLanguageCatalog::legacyLocale(" en_us ", *platform), "en-US");
    EXPECT_EQ(RecognitionLanguageCatalog::legacyLocale("en", *platform), std::nullopt);
    EXPECT_EQ(RecognitionLanguageCatalog::resolveSupportedLanguage("EN-gb", EngineType::appleSpeech, *platform), "en-GB");
    platform->unavailable = {"en-GB"};
    EXPECT_EQ(RecognitionLanguageCatalog::resolveSupportedLanguage("en-GB", EngineType::appleSpeech, *platform), std::nullopt);
}

TEST_F(RecognitionLanguageCatalogTest, AnalyzerLocaleUsesEquivalenceThenTheLanguage)
{
    platform->transcriberLocales = {"en-GB", "en-US", "fr-FR"};
    EXPECT_EQ(RecognitionLanguageCatalog::analyzerLocale("fr_fr", *platform), "fr-FR");
    platform->equivalents["en"] = "en-US";
    EXPECT_EQ(RecognitionLanguageCatalog::analyzerLocale("en", *platform), "en-US");
    // No equivalent: the first regional variant in display order ("English (United Kingdom)").
    platform->equivalents.clear();
    EXPECT_EQ(RecognitionLanguageCatalog::analyzerLocale("en-AU", *platform), "en-GB");
    EXPECT_EQ(RecognitionLanguageCatalog::analyzerLocale("de-DE", *platform), std::nullopt);
    EXPECT_EQ(RecognitionLanguageCatalog::resolveSupportedLanguage("en", EngineType::appleSpeechAnalyzer, *platform), "en-GB");
    EXPECT_EQ(RecognitionLanguageCatalog::resolveSupportedLanguage("iw", EngineType::whisper, *platform), "he");
}

TEST_F(RecognitionLanguageCatalogTest, UnsupportedLanguageError)
{
    const Error error = RecognitionLanguageCatalog::unsupportedLanguageError(EngineType::appleSpeechAnalyzer, "xx-YY");
    EXPECT_EQ(error.domain, "RecognitionLanguageCatalog");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Built-in speech does not support recognition language xx-YY.");
}
