#include "app/cleanup/RuleBasedCleanup.h"
#include "app/cleanup/TextCleanupManager.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

struct Case {
    const char* name;
    QString input;
    QString expected;
    QString language = QStringLiteral("en-US");
};

TEST(FallbackCleanup, EveryStepAndItsEdges)
{
    const Case cases[] = {
        {"empty text comes back as it was", QString(), QString()},
        {"whitespace-only text comes back untrimmed", QStringLiteral(" \n\t "), QStringLiteral(" \n\t ")},
        {"capitalised with a full stop", QStringLiteral("hello world"), QStringLiteral("Hello world.")},
        {"whitespace runs and line breaks collapse", QStringLiteral("  hello \n\n  world\t again "),
         QStringLiteral("Hello world again.")},
        {"a question keeps its mark", QStringLiteral("is it done?"), QStringLiteral("Is it done?")},
        {"an exclamation keeps its mark", QStringLiteral("we won!"), QStringLiteral("We won!")},
        {"fillers of any length and case go", QStringLiteral("so umm I think UH we should uhh go"),
         QStringLiteral("So I think we should go.")},
        {"a filler is a whole word only", QStringLiteral("the umbrella and the uhlan"),
         QStringLiteral("The umbrella and the uhlan.")},
        {"only fillers: the text comes back trimmed", QStringLiteral("  um  "), QStringLiteral("um")},
        {"the comma after a leading filler goes with it", QStringLiteral("Um, hello"), QStringLiteral("Hello.")},
        {"commas around a filler in the middle leave one", QStringLiteral("I went, um, to the store"),
         QStringLiteral("I went, to the store.")},
        {"a comma before a trailing filler goes with it", QStringLiteral("hello, um."), QStringLiteral("Hello.")},
        {"dots after a filler go with it", QStringLiteral("uh... right"), QStringLiteral("Right.")},
        {"stuttered small words collapse", QStringLiteral("the the the cat sat"), QStringLiteral("The cat sat.")},
        {"different tokens are no stutter", QStringLiteral("I I'm here"), QStringLiteral("I I'm here.")},
        {"a repeated big word stays", QStringLiteral("very very good"), QStringLiteral("Very very good.")},
        {"it and it's before the year become one it's", QStringLiteral("it it's the year"),
         QStringLiteral("It's the year.")},
        {"a restarted phrase is dropped once", QStringLiteral("I want to go to the I want to go to the store"),
         QStringLiteral("I want to go to the store.")},
        {"seven words are never a restarted phrase", QStringLiteral("go to the go to the shop"),
         QStringLiteral("Go to the go to the shop.")},
        {"a phrase whose first words alone recur keeps every word",
         QStringLiteral("we need to call them today and we need to call back later"),
         QStringLiteral("We need to call them today and we need to call back later.")},
        {"words sharing a prefix are not a repeat",
         QStringLiteral("present quarterly numbers tomorrow presentation quarters numbered tomorrows"),
         QStringLiteral("Present quarterly numbers tomorrow presentation quarters numbered tomorrows.")},
        {"a lower-case question opener stays joined", QStringLiteral("ok do you want it"),
         QStringLiteral("Ok do you want it.")},
        {"a capitalised question opener starts a sentence", QStringLiteral("ok Do you want it"),
         QStringLiteral("Ok. Do you want it.")},
        {"no space before punctuation", QStringLiteral("yes , and then ; done !"), QStringLiteral("Yes, and then; done!")},
        {"German keeps its words and gets its capital", QStringLiteral("äh das ist ähm gut"),
         QStringLiteral("Äh das ist ähm gut."), QStringLiteral("de-DE")},
        {"Turkish i becomes dotted capital I", QStringLiteral("istanbul güzel"), QStringLiteral("\u0130stanbul güzel."),
         QStringLiteral("tr-TR")},
        {"English i becomes plain I", QStringLiteral("istanbul is big"), QStringLiteral("Istanbul is big.")},
        {"an underscore identifier selects the locale too", QStringLiteral("iyi"), QStringLiteral("\u0130yi."),
         QStringLiteral("tr_TR")},
        {"an emoji first stays as it is", QStringLiteral("\U0001F44D sounds good"),
         QStringLiteral("\U0001F44D sounds good.")},
        {"a letter with a combining mark is upper-cased whole", QStringLiteral("e\u0301te chaud"),
         QStringLiteral("E\u0301te chaud."), QStringLiteral("fr-FR")},
        {"German sharp s upper-cases to two letters", QStringLiteral("\u00DF ist selten"),
         QStringLiteral("SS ist selten."), QStringLiteral("de-DE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCleanupManager::fallbackCleanup(c.input, c.language), c.expected);
    }
}

TEST(FallbackCleanup, NormalizedTokensAndSmallWords)
{
    EXPECT_EQ(cleanup::normalizedToken(QStringLiteral("It's")), QStringLiteral("its"));
    EXPECT_EQ(cleanup::normalizedToken(QStringLiteral("I'm")), QStringLiteral("im"));
    EXPECT_EQ(cleanup::normalizedToken(QStringLiteral("--")), QString());
    EXPECT_EQ(cleanup::normalizedToken(QStringLiteral("Straße,")), QStringLiteral("straße"));
    for (const char* word : {"i", "im", "it", "its", "is", "the", "a", "and", "so", "this"})
        EXPECT_TRUE(cleanup::isSmallWord(QString::fromLatin1(word))) << word;
    EXPECT_FALSE(cleanup::isSmallWord(QStringLiteral("an")));
}

TEST(FallbackCleanup, RestartedPhrasesStartingWithItAreKept)
{
    // "it" and "its" never start a search: "it is what it is" style repeats are speech.
    const QString text = QStringLiteral("it was fine it was fine it was fine");
    EXPECT_EQ(cleanup::removeRepeatedPhrases(text), text);
}

}  // namespace
}  // namespace murmo
