#pragma once

#include <QLocale>
#include <QString>

namespace murmo {

// "Does this text contain the query?" the way the user's language reads it: letter case is
// ignored with full Unicode case folding ("STRASSE" finds "Straße"), Turkish and Azeri dotted
// and dotless i follow their locale, and accents count. Build one per query and test many
// texts with it.
class LocalizedTextMatcher {
public:
    explicit LocalizedTextMatcher(const QString& query, const QLocale& locale = QLocale());

    // An empty query matches nothing; callers decide what an empty search means.
    bool matches(const QString& text) const;

    // For searching the same texts again and again: a text folded once with fold() is tested
    // by matchesFolded() as matches() tests the text itself.
    QString fold(const QString& text) const;
    bool matchesFolded(const QString& foldedText) const;

    QString query_;
    QString foldedQuery_;
    bool turkic_ = false;
    bool asciiQuery_ = true;
};

}  // namespace murmo
