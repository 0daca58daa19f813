#include "speech/TranscriptMerge.h"

#include <gtest/gtest.h>

using namespace murmo;

namespace {

struct MergeCase {
    const char* name;
    QString previous;
    QString current;
    std::optional<double> previousEnd;
    std::optional<double> currentStart;
    QString expected;
};

}  // namespace

TEST(TranscriptMergeTest, Cases)
{
    const std::optional<double> none;
    const MergeCase cases[] = {
        {"fresh text after a pause continues", "so what do we do", "next we ship it", 2.0, 3.0,
         "so what do we do next we ship it"},
        {"growing text replaces", "hello", "hello world", none, none, "hello world"},
        {"shorter prefix keeps the transcript", "hello world", "hello wor", none, none, "hello world"},
        {"new text ending with the old gives the longer", "ship it", "then ship it", none, none, "then ship it"},
        {"old text ending with the new keeps the old", "then ship it", "ship it", none, none, "then ship it"},
        {"join with overlap", "we will meet at the sta", "station tomorrow", 1.0, 2.0,
         "we will meet at the station tomorrow"},
        {"punctuation joins without a space", "we are done", ", really", 1.0, 2.0, "we are done, really"},
        {"full stop joins without a space", "we are done", ".", 1.0, 2.0, "we are done."},
        {"token overlap after a pause", "please send the report to our group today",
         "the report to our group today and tomorrow", 3.0, 4.0,
         "please send the report to our group today and tomorrow"},
        {"same texts without a pause are a revision", "please send the report to our group today",
         "the report to our group today and tomorrow", none, none, "the report to our group today and tomorrow"},
        {"same texts with one time absent are a revision", "please send the report to our group today",
         "the report to our group today and tomorrow", 3.0, none, "the report to our group today and tomorrow"},
        {"twenty equal leading characters replace even after a pause", "the quarterly numbers look fine",
         "the quarterly numbers are fine", 1.0, 5.0, "the quarterly numbers are fine"},
        {"four equal leading words ignoring case replace after a pause", "We Can Go Now please",
         "we can go now then", 1.0, 5.0, "we can go now then"},
        {"blank current keeps the transcript", "keep this", "  \n ", none, none, "keep this"},
        {"empty transcript takes the current trimmed", "", "  first words ", none, none, "first words"},
        {"equal texts", " same ", "same", none, none, "same"},
        {"short revision with two leading words", "send it to", "send it through", none, none, "send it through"},
        {"unrelated text without a pause is joined", "alpha beta", "gamma delta", none, none,
         "alpha beta gamma delta"},
        {"a pause of exactly 0.25 s counts", "send it to", "send it through", 1.0, 1.25,
         "send it to send it through"},
        {"a shorter gap is no pause", "send it to", "send it through", 1.0, 1.24, "send it through"},
    };
    for (const MergeCase& c : cases)
        EXPECT_EQ(mergeTranscript(c.previous, c.current, c.previousEnd, c.currentStart), c.expected) << c.name;
}

TEST(TranscriptMergeTest, ComparesUserPerceivedCharactersUnderCanonicalEquivalence)
{
    const QString composed = QStringLiteral("caf\u00e9 au lait");
    const QString decomposed = QStringLiteral("cafe\u0301 au lait");
    // The same words in another Unicode spelling are the same transcript.
    EXPECT_EQ(mergeTranscript(composed, decomposed, std::nullopt, std::nullopt), composed);
    EXPECT_EQ(mergeTranscript(composed, decomposed + QStringLiteral(" please"), std::nullopt, std::nullopt),
              decomposed + QStringLiteral(" please"));
    // "e" is not a prefix of "é": a base letter never matches half of a combined character.
    EXPECT_EQ(mergeTranscript(QStringLiteral("cafe"), decomposed, 1.0, 3.0), QStringLiteral("cafe ") + decomposed);
    // Overlap is counted in whole characters, including emoji made of several code points.
    EXPECT_EQ(mergeTranscript(QStringLiteral("thumbs \U0001F44D\U0001F3FD up"),
                              QStringLiteral("\U0001F44D\U0001F3FD up and away"), 1.0, 3.0),
              QStringLiteral("thumbs \U0001F44D\U0001F3FD up and away"));
}
