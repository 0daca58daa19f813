#include "data/notes/LocalizedTextMatcher.h"
#include "data/notes/NoteTitles.h"

#include <gtest/gtest.h>

using namespace murmo;

TEST(NoteTitles, FirstWords)
{
    struct Case {
        const char16_t* text;
        int count;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"  Hello   big\nworld again  ", 3, u"Hello big world"},
        {u"two words", 3, u"two words"},
        {u"", 3, u"Untitled note"},
        {u" \n\t \u2028 ", 3, u"Untitled note"},
        {u"words here", 0, u""},
        {u"tab\tseparated\u00a0no-break\u3000ideographic", 4, u"tab separated no-break ideographic"},
        {u"\u0085next\u000bline", 3, u"next line"},
        {u"one", 1, u"one"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstWords(QString::fromUtf16(c.text), c.count), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.text).toStdString();
}

// A note of one long "word" (a pasted log, base64, a URL list) gets a title the sidebar and the
// title field can draw, not the whole note.
TEST(NoteTitles, AnAutomaticTitleHasALimit)
{
    const QString longWord(250000, QLatin1Char('x'));
    const QString title = firstWords(longWord, kAutomaticTitleWordCount);
    EXPECT_EQ(title, QString(kLongestAutomaticTitle, QLatin1Char('x')) + QChar(0x2026));
    EXPECT_TRUE(isAutomaticNoteTitle(title, longWord));

    // Cut between two words, and never inside a surrogate pair.
    const QString words = QStringLiteral("short ") + QString(200, QLatin1Char('y'));
    EXPECT_EQ(firstWords(words, 3), QStringLiteral("short ") + QString(kLongestAutomaticTitle - 6, QLatin1Char('y')) + QChar(0x2026));
    QString emoji;
    for (int i = 0; i < 80; ++i)
        emoji += QString::fromUtf16(u"\U0001F600");
    const QString cut = firstWords(emoji, 3);
    EXPECT_EQ(cut, emoji.left(kLongestAutomaticTitle) + QChar(0x2026));
    EXPECT_FALSE(cut[cut.size() - 2].isHighSurrogate());

    // Exactly the limit is whole.
    const QString exact(kLongestAutomaticTitle, QLatin1Char('z'));
    EXPECT_EQ(firstWords(exact + QStringLiteral(" more"), 1), exact);

    // A note titled before the limit keeps its whole first words as an automatic title.
    EXPECT_TRUE(isAutomaticNoteTitle(longWord + QStringLiteral(" then more"), longWord + QStringLiteral(" then more words")));
    EXPECT_FALSE(isAutomaticNoteTitle(longWord + QStringLiteral(" then"), longWord + QStringLiteral(" then more words")));
}

TEST(NoteTitles, Trimming)
{
    EXPECT_EQ(trimmedNoteText(QString::fromUtf16(u"\u2029\t body \u00a0\r\n")), QStringLiteral("body"));
    // Zero-width space is a format character, not whitespace.
    EXPECT_EQ(trimmedNoteText(QString::fromUtf16(u"\u200bbody")), QString::fromUtf16(u"\u200bbody"));
}

TEST(NoteTitles, UntitledPlaceholder)
{
    EXPECT_TRUE(isUntitledPlaceholderTitle(QStringLiteral("Untitled Note")));
    EXPECT_TRUE(isUntitledPlaceholderTitle(QStringLiteral("untitled NOTE")));
    EXPECT_TRUE(isUntitledPlaceholderTitle(QStringLiteral("  Untitled note\n")));
    EXPECT_FALSE(isUntitledPlaceholderTitle(QStringLiteral("Untitled Notes")));
    EXPECT_FALSE(isUntitledPlaceholderTitle(QStringLiteral("Untitled")));
}

TEST(NoteTitles, AutomaticTitle)
{
    struct Case {
        const char16_t* title;
        const char16_t* body;
        bool automatic;
    };
    const Case cases[] = {
        {u"", u"anything at all here", true},
        {u" \n ", u"anything at all here", true},
        {u"Untitled NOTE", u"some body text", true},
        {u"Buy milk today", u"Buy milk today and tomorrow", true},
        {u"  Buy milk today ", u"Buy  milk\ntoday and tomorrow", true},
        {u"buy milk today", u"Buy milk today and tomorrow", false},
        {u"Buy milk", u"Buy milk today and tomorrow", false},
        {u"Untitled note", u"", true},
        {u"Untitled Note", u"", true},
        {u"Groceries", u"", false},
        // é as one code point in the title, e then a combining accent in the body.
        {u"Caf\u00e9 at noon", u"Cafe\u0301 at noon today", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAutomaticNoteTitle(QString::fromUtf16(c.title), QString::fromUtf16(c.body)), c.automatic)
            << QString::fromUtf16(c.title).toStdString() << " / " << QString::fromUtf16(c.body).toStdString();
}

TEST(LocalizedTextMatcherTest, IgnoresLetterCaseTheWayTheLanguageDoes)
{
    struct Case {
        const char16_t* query;
        const char16_t* text;
        QLocale::Language language;
        bool matches;
    };
    const Case cases[] = {
        {u"BUDGET", u"the budget review", QLocale::English, true},
        {u"STRASSE", u"Hauptstra\u00dfe 5", QLocale::German, true},
        {u"\u00c9T\u00c9", u"un \u00e9t\u00e9 chaud", QLocale::French, true},
        {u"CAFE", u"caf\u00e9", QLocale::French, false},
        {u"I", u"i", QLocale::English, true},
        {u"I", u"i", QLocale::Turkish, false},
        {u"\u0130", u"i", QLocale::Turkish, true},
        {u"x", u"", QLocale::English, false},
        {u"", u"anything", QLocale::English, false},
    };
    for (const Case& c : cases) {
        const LocalizedTextMatcher matcher(QString::fromUtf16(c.query), QLocale(c.language));
        EXPECT_EQ(matcher.matches(QString::fromUtf16(c.text)), c.matches)
            << QString::fromUtf16(c.query).toStdString() << " in " << QString::fromUtf16(c.text).toStdString();
    }
}
