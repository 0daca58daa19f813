#pragma once

// The words the built-in recognizer never types (BlockedWords.txt beside this file): it cannot
// hear what its dictionary does not hold, so they are taken out of the dictionary it loads.

#include <QSet>
#include <QString>

namespace murmo::speechplatform {

// The list, in lower case.
const QSet<QString>& blockedWords();
// Compared without regard to case; a pronunciation variant ("word(2)") is its word.
bool isBlockedWord(QStringView word);

// A pocketsphinx pronunciation dictionary as `dictionary` holds it, without the blocked words:
// written once into `folder` for each dictionary file and list, then reused. Its path, or empty
// with the reason in *error when it cannot be written.
QString dictionaryWithoutBlockedWords(const QString& dictionary, const QString& folder, QString* error);

}  // namespace murmo::speechplatform
