#pragma once

#include <QString>
#include <QStringList>

namespace murmo::bench {

// The words of a text as a recognizer's output is compared: lower case, letters, digits and
// apostrophes only ("Don't stop." → "don't", "stop").
QStringList comparableWords(const QString& text);

// Word-level edit distance (substitutions, insertions and deletions) between a reference and a
// hypothesis.
int wordErrors(const QStringList& reference, const QStringList& hypothesis);

// Word errors summed over many recordings, divided by the reference words.
class WordErrorTally {
public:
    void add(const QString& reference, const QString& hypothesis);
    double rate() const { return words_ > 0 ? static_cast<double>(errors_) / words_ : 0.0; }

private:
    long errors_ = 0;
    long words_ = 0;
};

}  // namespace murmo::bench
