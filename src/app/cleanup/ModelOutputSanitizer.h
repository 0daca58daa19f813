#pragma once

#include <QString>
#include <QStringList>

// How dictated text is cut for the language model and how its answers are held against what
// was said.
namespace murmo::cleanup {

// The text as the only chunk when it has at most `maximumLength` characters (untouched);
// otherwise its words packed into chunks of at most that many characters, joined by single
// spaces (a longer word is a chunk of its own).
QStringList splitIntoChunks(const QString& text, int maximumLength);

// Characters per title chunk for a model context size in tokens: 3 per token, at least 2200,
// at most 6000.
int titleChunkLimit(int contextSize);

// Lower-cased words of letters and numbers; apostrophes dropped, every other character
// separates ("Don't stop—now!" gives dont, stop, now).
QStringList comparableWords(const QString& text);

// The candidate uses no word the source does not have, nor any more often.
bool containsOnlySourceWords(const QString& candidate, const QString& source);

// Every word of the source is still in the candidate, except fillers ("um", "uh", "erm", "hmm"),
// a stuttered word said twice in a row, and a phrase said again right after itself.
bool keepsSourceWords(const QString& candidate, const QString& source);

// A model's cleanup answer made usable: fences, quotes and a preamble removed. An answer that
// adds words or drops words the speaker said is replaced by the rule-based cleanup of the
// source in the dictation's language.
QString sanitizeCleanupOutput(const QString& output, const QString& source, const QString& languageIdentifier);

// A model's title answer reduced to a title: the first line, no label, no quotes, no trailing
// punctuation, at most four words and 36 characters. Empty when nothing fits.
QString sanitizeTitle(const QString& output);

}  // namespace murmo::cleanup
