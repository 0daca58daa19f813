#include "speech/types/EngineType.h"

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

TEST(EngineTypeTest, DecodesOnlyTheExactRawString)
{
    EXPECT_EQ(engine_type::decode(QJsonValue("whisper")), EngineType::whisper);
    EXPECT_EQ(engine_type::encode(EngineType::appleSpeech), QJsonValue("appleSpeech"));
    for (const QJsonValue& bad : {QJsonValue("whisperx"), QJsonValue(" whisper"), QJsonValue(1), QJsonValue()}) {
        QString error;
        EXPECT_FALSE(engine_type::decode(bad, &error).has_value());
        EXPECT_TRUE(error.startsWith("Data corrupted")) << error.toStdString();
    }
}
