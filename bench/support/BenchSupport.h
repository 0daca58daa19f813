#pragma once

#include <QString>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

namespace murmo::bench {

// Dictation-like text for the benchmarks that fill a notes store: `words` words drawn from a
// small everyday vocabulary, separated by spaces, or by a line break after every `wordsPerLine`
// words when that is above 0.
inline QString sampleSentence(std::mt19937& random, int words, int wordsPerLine = 0)
{
    static const char* const kWords[] = {
        "the",    "meeting", "notes",   "about",   "project", "deadline", "call",   "tomorrow", "please",  "remember",
        "budget", "review",  "draft",   "email",   "client",  "idea",     "quickly", "morning", "shopping", "list",
        "milk",   "coffee",  "design",  "release", "feature", "question", "answer", "travel"};
    std::uniform_int_distribution<int> pick(0, int(std::size(kWords)) - 1);
    QString text;
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            text += QLatin1Char(wordsPerLine > 0 && i % wordsPerLine == 0 ? '\n' : ' ');
        text += QLatin1String(kWords[pick(random)]);
    }
    return text;
}

// The upper middle of the values (the middle one for an odd count), 0 when there are none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace murmo::bench
