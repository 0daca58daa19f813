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

private:
    QString fold(const QString& text) const;

    QString query_;
    QString foldedQuery_;
    bool turkic_ = false;
    bool asciiQuery_ = true;
};

}  // namespace murmo
