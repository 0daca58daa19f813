#include "RandomModelSupport.h"

#include "whisper/WhisperModel.h"
#include "whisper/WhisperPipeline.h"

#include <gtest/gtest.h>

#include <set>

using namespace murmo::whisper;
using namespace murmo::whisper::testing;

TEST(WhisperLanguages, HundredDistinctCodesInTokenOrder)
{
    const auto codes = whisperLanguageCodes();
    ASSERT_EQ(codes.size(), 100u);
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 100u);
    EXPECT_EQ(codes.front(), "en");
    EXPECT_EQ(codes[98], "su");
    EXPECT_EQ(codes.back(), "yue");
}

// A model's languages come from its file's header: the vocabulary size tells English-only
// models, the 99 languages before large-v3, and large-v3's hundredth, Cantonese.
TEST(WhisperLanguages, AModelFolderTellsItsLanguagesFromTheHeader)
{
    struct Case {
        int nVocab;
        std::size_t count;
        const char* last;
    };
    for (const Case& c : {Case{51864, 1, "en"}, Case{51865, 99, "su"}, Case{51866, 100, "yue"}}) {
        SCOPED_TRACE(c.nVocab);
        TempDir dir;
        WhisperError error;
        ASSERT_TRUE(writeRandomModel(dir.file("ggml-model.bin"), smallSpec(c.nVocab, 80, 8), error)) << error;
        const auto codes = modelLanguageCodes(dir.path(), error);
        ASSERT_EQ(codes.size(), c.count) << error;
        EXPECT_EQ(codes.front(), "en");
        EXPECT_EQ(codes.back(), c.last);
    }
    TempDir empty;
    WhisperError error;
    EXPECT_TRUE(modelLanguageCodes(empty.path(), error).empty());
    EXPECT_EQ(error, (WhisperError{WhisperErrorCode::modelFolderWithoutModel, empty.path(), {}, {}, {}}));
}
