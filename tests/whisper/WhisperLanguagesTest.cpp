#include "whisper/WhisperPipeline.h"

#include <gtest/gtest.h>

#include <set>

using namespace murmo::whisper;

TEST(WhisperLanguages, HundredDistinctCodesInTokenOrder)
{
    const auto codes = whisperLanguageCodes();
    ASSERT_EQ(codes.size(), 100u);
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 100u);
    EXPECT_EQ(codes.front(), "en");
    EXPECT_EQ(codes[98], "su");
    EXPECT_EQ(codes.back(), "yue");
}
