#include "data/UsageTextCounting.h"

#include <gtest/gtest.h>

using namespace murmo;

namespace {

struct CountCase {
    const char16_t* text;
    qint64 words;
    qint64 characters;
};

class UsageTextCountingTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(UsageTextCountingTest, CountsWordsAndNonWhitespaceScalars)
{
    const QString text = QString::fromUtf16(GetParam().text);
    EXPECT_EQ(countWords(text), GetParam().words) << text.toStdString();
    EXPECT_EQ(countNonWhitespaceCharacters(text), GetParam().characters) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UsageTextCountingTest,
    ::testing::Values(
        CountCase{u"hello, world", 2, 11},
        CountCase{u"", 0, 0},
        CountCase{u"   ... ,,, !!! ", 0, 9},         // punctuation is no word, but its characters count
        CountCase{u"\t\n\r\u000B\u000C\u0085", 0, 0},  // every line break and tab is white space
        CountCase{u"hello\u00A0world\u2028again\u2029\u3000end", 4, 18},  // Zs, Zl, Zp separators
        CountCase{u"don't stop", 2, 9},                // an apostrophe stays inside its word
        CountCase{u"well-known 3.14 2025", 4, 18},     // hyphen splits; numbers are words
        CountCase{u"Hello мир 世界", 3, 10},           // Latin, Cyrillic and Han in one text
        CountCase{u"Ελληνικά κείμενα", 2, 15},
        CountCase{u"مرحبا بالعالم", 2, 12},            // right-to-left script
        CountCase{u"e\u0301cole", 1, 6},               // base letter + combining accent: two scalars
        CountCase{u"\U0001F600\U0001F600 ok", 1, 4},   // emoji are symbols, each one scalar
        CountCase{u"C++ and C#", 3, 8}));

TEST(UsageTextTrimming, TrimsTheWhiteSpaceSetAtBothEndsOnly)
{
    EXPECT_EQ(trimmedWhitespace(u"\u00A0\t Gedit \u2029\n"), QStringLiteral("Gedit"));
    EXPECT_EQ(trimmedWhitespace(u"  a  b  "), QStringLiteral("a  b"));
    EXPECT_EQ(trimmedWhitespace(u" \u3000 "), QString());
    EXPECT_EQ(trimmedWhitespace(u" \U0001F600 "), QString::fromUtf16(u"\U0001F600"));
}

}  // namespace
