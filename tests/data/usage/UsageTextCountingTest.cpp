#include "data/usage/UsageTextCounting.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace murmo;

namespace {

struct CountCase {
    const char* name;
    const char16_t* text;
    qint64 words;
    qint64 characters;
};

void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << QString::fromUtf16(c.text).toStdString();
}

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
        CountCase{"Sentence", u"hello, world", 2, 11},
        CountCase{"Empty", u"", 0, 0},
        CountCase{"PunctuationOnly", u"   ... ,,, !!! ", 0, 9},  // punctuation is no word, but its characters count
        CountCase{"ControlWhiteSpace", u"\t\n\r\u000B\u000C\u0085", 0, 0},  // every line break and tab is white space
        CountCase{"UnicodeSeparators", u"hello\u00A0world\u2028again\u2029\u3000end", 4, 18},  // Zs, Zl, Zp separators
        CountCase{"Apostrophe", u"don't stop", 2, 9},  // an apostrophe stays inside its word
        CountCase{"HyphenAndNumbers", u"well-known 3.14 2025", 4, 18},  // hyphen splits; numbers are words
        CountCase{"LatinCyrillicHan", u"Hello мир 世界", 3, 10},  // Latin, Cyrillic and Han in one text
        CountCase{"Greek", u"Ελληνικά κείμενα", 2, 15},
        CountCase{"Arabic", u"مرحبا بالعالم", 2, 12},  // right-to-left script
        CountCase{"CombiningAccent", u"e\u0301cole", 1, 6},  // base letter + combining accent: two scalars
        CountCase{"Emoji", u"\U0001F600\U0001F600 ok", 1, 4},  // emoji are symbols, each one scalar
        CountCase{"Symbols", u"C++ and C#", 3, 8}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(UsageTextTrimming, TrimsTheWhiteSpaceSetAtBothEndsOnly)
{
    EXPECT_EQ(trimmedWhitespace(u"\u00A0\t Gedit \u2029\n"), QStringLiteral("Gedit"));
    EXPECT_EQ(trimmedWhitespace(u"  a  b  "), QStringLiteral("a  b"));
    EXPECT_EQ(trimmedWhitespace(u" \u3000 "), QString());
    EXPECT_EQ(trimmedWhitespace(u" \U0001F600 "), QString::fromUtf16(u"\U0001F600"));
}

}  // namespace
