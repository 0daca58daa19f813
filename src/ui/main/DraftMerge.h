#pragma once

#include <QString>
#include <QStringView>

namespace murmo {

// One change of a text: `removed` characters from `position` replaced by `inserted`.
struct TextChange {
    qsizetype position = 0;
    qsizetype removed = 0;
    QString inserted;

    bool isEmpty() const { return removed == 0 && inserted.isEmpty(); }
    bool operator==(const TextChange&) const = default;
};

// The one change that turns `before` into `after`, keeping their common start and end (never
// splitting a surrogate pair). Where repeated characters make the place ambiguous, the change
// is put as late as the common start allows.
TextChange changeBetween(QStringView before, QStringView after);
// `text` with the change made.
QString applied(const QString& text, const TextChange& change);

// Three versions of a note's text: `base`, `theirs` (the program changed base: a dictation was
// saved, a preview moved on) and `ours` (the user edited base). The result is theirs with the
// user's edit made where the user made it: before the program's change when it lies before it
// (or at the same place), after it when after. Where both changed the same stretch, the user's
// version of that stretch wins. Nothing the user typed is dropped and nothing is doubled.
QString mergeEdits(const QString& base, const QString& theirs, const QString& ours);

}  // namespace murmo
