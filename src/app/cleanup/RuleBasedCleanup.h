#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The cleanup that needs no language model: whitespace collapsed, "um" and "uh" dropped with
// the commas they leave, stuttered small words and restarted phrases removed, run-on questions
// split, no space before punctuation, the first letter capitalised for the dictation's
// language, a full stop at the end. No word the speaker meant is ever dropped.
namespace murmo::cleanup {

QString fallbackCleanup(const QString& text, const QString& languageIdentifier);

// The word passes, on text whose whitespace is already collapsed.
QString removeRepeatedSmallWords(const QString& text);
QString removeRepeatedPhrases(const QString& text);

// Lower-cased, letters and numbers only ("It's" gives "its", "--" gives "").
QString normalizedToken(const QString& word);
bool isSmallWord(const QString& normalized);

// Positions in `words` that start a restarted phrase and how many words it has: the phrase is
// said again, whole and word for word, right after it. Used by the cleanup and by the guard that
// lets a language model drop the same restarts.
struct RestartedPhrase {
    int start = 0;
    int length = 0;
};
std::vector<RestartedPhrase> findRestartedPhrases(const QStringList& words);

}  // namespace murmo::cleanup
