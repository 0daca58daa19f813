#include "bench/word_error/WordErrorRate.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace murmo::bench {

QStringList comparableWords(const QString& text)
{
    static const QRegularExpression other(QStringLiteral("[^\\p{L}\\p{N}']+"));
    return text.toLower().split(other, Qt::SkipEmptyParts);
}

int wordErrors(const QStringList& reference, const QStringList& hypothesis)
{
    // One row of the edit-distance table at a time.
    std::vector<int> previous(static_cast<std::size_t>(hypothesis.size()) + 1);
    std::vector<int> current(previous.size());
    for (std::size_t j = 0; j < previous.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= hypothesis.size(); ++j) {
            const int substitution = previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    return previous.back();
}

void WordErrorTally::add(const QString& reference, const QString& hypothesis)
{
    const QStringList expected = comparableWords(reference);
    errors_ += wordErrors(expected, comparableWords(hypothesis));
    words_ += expected.size();
}

}  // namespace murmo::bench
