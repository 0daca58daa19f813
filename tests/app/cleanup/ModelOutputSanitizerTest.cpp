#include "app/cleanup/ModelOutputSanitizer.h"

#include <gtest/gtest.h>

namespace murmo::cleanup {
namespace {

TEST(ModelOutputSanitizer, CleanupAnswers)
{
    struct Case {
        const char* name;
        QString output;
        QString source;
        QString expected;
        QString language = QStringLiteral("en-US");
    };
    const Case cases[] = {
        {"a plain answer is taken", QStringLiteral("Hello there."), QStringLiteral("hello there"), QStringLiteral("Hello there.")},
        {"a code fence is removed", QStringLiteral("```\nHello there.\n```"), QStringLiteral("hello there"),
         QStringLiteral("Hello there.")},
        {"one pair of quotes is removed", QStringLiteral("\"Hello there.\""), QStringLiteral("hello there"),
         QStringLiteral("Hello there.")},
        {"a preamble is removed", QStringLiteral("Here is the cleaned transcription: Hello there."),
         QStringLiteral("hello there"), QStringLiteral("Hello there.")},
        {"a preamble the speaker said stays and fails the word test",
         QStringLiteral("Here is the cleaned transcription: Here is the cleaned plan."),
         QStringLiteral("here is the cleaned plan"), QStringLiteral("Here is the cleaned plan.")},
        {"a word used more often than said fails", QStringLiteral("Hello, there there."), QStringLiteral("hello there"),
         QStringLiteral("Hello there.")},
        {"an empty answer gives the source", QStringLiteral("  "), QStringLiteral("hello there"), QStringLiteral("hello there")},
        {"fillers and stutters may go", QStringLiteral("I think we should go."),
         QStringLiteral("um I I think we should uh go"), QStringLiteral("I think we should go.")},
        {"a restarted phrase may go", QStringLiteral("I want to go to the store."),
         QStringLiteral("I want to go to the I want to go to the store"), QStringLiteral("I want to go to the store.")},
        {"a lone full stop drops every word", QStringLiteral("."), QStringLiteral("hello there"),
         QStringLiteral("Hello there.")},
        {"a truncated answer drops the end", QStringLiteral("We should meet on"),
         QStringLiteral("we should meet on monday at noon"), QStringLiteral("We should meet on monday at noon.")},
        {"a dropped not changes the meaning", QStringLiteral("I do want to go."), QStringLiteral("I do not want to go"),
         QStringLiteral("I do not want to go.")},
        {"a rejected answer is cleaned in the dictation's language", QStringLiteral("."),
         QStringLiteral("istanbul güzel"), QStringLiteral("\u0130stanbul güzel."), QStringLiteral("tr-TR")},
        {"curly apostrophes compare like plain ones", QStringLiteral("Don\u2019t stop now!"), QStringLiteral("don't stop now"),
         QStringLiteral("Don\u2019t stop now!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeCleanupOutput(c.output, c.source, c.language), c.expected);
    }
}

TEST(ModelOutputSanitizer, Titles)
{
    struct Case {
        const char* name;
        QString output;
        QString expected;
    };
    const Case cases[] = {
        {"label and quotes", QStringLiteral("Title: \"Weekly team sync.\""), QStringLiteral("Weekly team sync")},
        {"first line only", QStringLiteral("Note title: Budget review\nThis title sums up the note."),
         QStringLiteral("Budget review")},
        {"four words at most", QStringLiteral("Plan for the big trip"), QStringLiteral("Plan for the big")},
        {"36 characters at most", QStringLiteral("Internationalization considerations documentation"),
         QStringLiteral("Internationalization considerations")},
        {"one over-long word gives nothing", QString(40, u'a'), QString()},
        {"curly quotes stay", QStringLiteral("\u201CTrip plan\u201D"), QStringLiteral("\u201CTrip plan\u201D")},
        {"nested quotes all go", QStringLiteral("'\"Trip plan\"'"), QStringLiteral("Trip plan")},
        {"a fenced title", QStringLiteral("```\nGroceries list\n```"), QStringLiteral("Groceries list")},
        {"trailing punctuation goes", QStringLiteral("Call the bank -!?"), QStringLiteral("Call the bank")},
        {"blank output", QStringLiteral(" \n "), QString()},
        {"a lone quote", QStringLiteral("\""), QString()},
        {"length in characters, not code units", QStringLiteral("Caf\u00E9 \U0001F600\U0001F600 plans"),
         QStringLiteral("Caf\u00E9 \U0001F600\U0001F600 plans")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeTitle(c.output), c.expected);
    }
}

TEST(ModelOutputSanitizer, ChunksAtTheLimitInCharacters)
{
    const QString exact = QString(1100, u'a') + u'\n' + QString(1099, u'b');
    ASSERT_EQ(exact.size(), 2200);
    EXPECT_EQ(splitIntoChunks(exact, 2200), QStringList{exact});

    const QString over = exact + u'c';
    const QStringList split = splitIntoChunks(over, 2200);
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0], QString(1100, u'a'));
    EXPECT_EQ(split[1], QString(1099, u'b') + u'c');

    // A word longer than the limit is a chunk of its own.
    const QString longWord(2300, u'x');
    EXPECT_EQ(splitIntoChunks(QStringLiteral("a ") + longWord + QStringLiteral(" b"), 2200),
              (QStringList{QStringLiteral("a"), longWord, QStringLiteral("b")}));

    // Emoji count as one character each, though each takes two UTF-16 units.
    QString emoji;
    for (int i = 0; i < 2200; ++i)
        emoji += QStringLiteral("\U0001F600");
    EXPECT_EQ(splitIntoChunks(emoji, 2200).size(), 1);
}

TEST(ModelOutputSanitizer, TitleChunkLimitFollowsTheContextSize)
{
    EXPECT_EQ(titleChunkLimit(500), 2200);
    EXPECT_EQ(titleChunkLimit(733), 2200);
    EXPECT_EQ(titleChunkLimit(734), 2202);
    EXPECT_EQ(titleChunkLimit(1000), 3000);
    EXPECT_EQ(titleChunkLimit(2000), 6000);
    EXPECT_EQ(titleChunkLimit(4096), 6000);
}

}  // namespace
}  // namespace murmo::cleanup
