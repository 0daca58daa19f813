#pragma once

#include <QRegularExpression>
#include <QString>

// What murmo's verbose log tells a test that drives whole dictations through the program.
namespace murmo::test {

// A dictation begun after `from` (a position in murmo's output, taken while nothing was under
// way) is over: it has had its last text handed on and its note saved ("Dictation finished",
// after its last insertion began), and every insertion begun since has ended, a paste the
// application fetches later included. Nothing of it arrives after this.
inline bool dictationIsOver(const QString& output, qsizetype from)
{
    const QStringView since = QStringView(output).mid(from);
    return since.contains(QLatin1String("Dictation finished")) &&
           since.count(QLatin1String("Insertion ended")) >= since.count(QLatin1String("Attempting to insert text"));
}

// How many characters murmo set out to insert after `from`, each insertion's text trimmed. An
// application that takes a paste or typed keys has it once it holds at least as many (the
// spaces between insertions come on top).
inline qsizetype charactersToInsert(const QString& output, qsizetype from)
{
    static const QRegularExpression attempt(QStringLiteral("Attempting to insert text \\((\\d+) chars\\)"));
    qsizetype characters = 0;
    for (auto it = attempt.globalMatch(output, from); it.hasNext();)
        characters += it.next().captured(1).toLongLong();
    return characters;
}

}  // namespace murmo::test
