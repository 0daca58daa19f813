#include "speech/EngineType.h"

#include <gtest/gtest.h>

using namespace murmo;

TEST(EngineTypeTest, RawValuesAreExactAndStable)
{
    for (EngineType type : engine_type::allCases)
        EXPECT_EQ(engine_type::fromRawValue(engine_type::rawValue(type)), type);
    for (const char* bad : {"Whisper", "", " whisper", "whisper ", "applespeech", "appleSpeechAnalyzer2"})
        EXPECT_FALSE(engine_type::fromRawValue(QString::fromLatin1(bad)).has_value()) << bad;
    EXPECT_EQ(engine_type::rawValue(EngineType::appleSpeechAnalyzer), "appleSpeechAnalyzer");
}

TEST(EngineTypeTest, OnlyTheAnalyzerAndWhisperAreSelectable)
{
    EXPECT_EQ(engine_type::selectableCases(), (std::vector<EngineType>{EngineType::appleSpeechAnalyzer, EngineType::whisper}));
    EXPECT_FALSE(engine_type::isSelectable(EngineType::appleSpeech));
    EXPECT_EQ(engine_type::fromRawValue("appleSpeech"), EngineType::appleSpeech);
}
