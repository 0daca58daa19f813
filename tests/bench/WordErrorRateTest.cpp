#include "bench/word_error/WordErrorRate.h"

#include <gtest/gtest.h>

using namespace murmo::bench;

// Punctuation and case are not errors; words the recognizer swapped, dropped or added are, one
// each, however they are spread.
TEST(WordErrorRateTest, CountsTheFewestEditsBetweenTheWords)
{
    struct Case {
        const char* reference;
        const char* hypothesis;
        int errors;
    };
    const Case cases[] = {
        {"Don't stop, please.", "don't STOP please", 0},
        {"we will meet at the station", "we will meat at the station", 1},
        {"we will meet at the station", "we will at the station", 1},
        {"we will meet at the station", "oh we will meet at the station now", 2},
        {"the train leaves at seven", "train leaves at seven the", 2},
        {"send the report", "", 3},
        {"", "an extra word", 3},
        {"a b c d", "b c d e", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " | " + c.hypothesis);
        EXPECT_EQ(wordErrors(comparableWords(QString::fromUtf8(c.reference)),
                             comparableWords(QString::fromUtf8(c.hypothesis))),
                  c.errors);
    }
}

// The rate is every error over every reference word, so a short sentence weighs what its words
// weigh, not as much as a long one.
TEST(WordErrorRateTest, TheRateWeighsEachRecordingByItsWords)
{
    WordErrorTally tally;
    EXPECT_EQ(tally.rate(), 0.0);
    tally.add(QStringLiteral("one two three four five six seven eight nine"),
              QStringLiteral("one two three four five six seven eight nine"));
    tally.add(QStringLiteral("hello"), QStringLiteral("yellow"));
    EXPECT_DOUBLE_EQ(tally.rate(), 0.1);
}
