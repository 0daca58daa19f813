// Characters as the user sees them and locale identifiers, read once for every caller.

#include "core/Graphemes.h"
#include "core/LocaleIdentifier.h"

#include <gtest/gtest.h>

using namespace murmo;

TEST(Graphemes, CountsAndFirstAreWhatTheUserSees)
{
    struct Case {
        const char* name;
        QString text;
        int count;
        QString first;
    };
    const std::vector<Case> cases = {
        {"empty", QString(), 0, QString()},
        {"plain letters", QStringLiteral("Hello"), 5, QStringLiteral("H")},
        {"CR LF is one", QStringLiteral("\r\nx"), 2, QStringLiteral("\r\n")},
        {"combining accent", QStringLiteral("e\u0301t\u00e9"), 3, QStringLiteral("e\u0301")},
        {"emoji outside the BMP", QStringLiteral("\U0001F600a"), 2, QStringLiteral("\U0001F600")},
        {"skin tone", QStringLiteral("\U0001F44D\U0001F3FD!"), 2, QStringLiteral("\U0001F44D\U0001F3FD")},
        {"joined family", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 ok"), 4,
         QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        {"flag", QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"), 2, QStringLiteral("\U0001F1E9\U0001F1EA")},
        {"Hangul jamo", QStringLiteral("\u1100\u1161\u11A8\uAC00"), 2, QStringLiteral("\u1100\u1161\u11A8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.count);
        EXPECT_EQ(firstGrapheme(c.text), c.first);
    }
}

TEST(LocaleIdentifier, ReadsBothSpellingsAndRefusesWhatIcuCannotReadToTheEnd)
{
    struct Case {
        QString identifier;
        std::optional<QByteArray> id;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("en-US"), QByteArray("en_US")},
        {QStringLiteral(" en_US "), QByteArray("en_US")},
        {QStringLiteral("zh-Hant-TW"), QByteArray("zh_Hant_TW")},
        {QStringLiteral("de"), QByteArray("de")},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("en-US-!!"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        EXPECT_EQ(icuLocaleId(c.identifier), c.id);
    }
}
