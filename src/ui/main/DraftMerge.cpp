#include "ui/main/DraftMerge.h"

#include <algorithm>

namespace murmo {

TextChange changeBetween(QStringView before, QStringView after)
{
    const qsizetype shortest = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shortest && before[prefix] == after[prefix])
        ++prefix;
    // A change that starts between the halves of a surrogate pair starts before the pair.
    if (prefix > 0 && prefix < shortest && before[prefix - 1].isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    while (suffix < shortest - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    if (suffix > 0 && suffix < shortest - prefix && before[before.size() - suffix].isLowSurrogate())
        --suffix;
    return TextChange{prefix, before.size() - prefix - suffix,
                      after.mid(prefix, after.size() - prefix - suffix).toString()};
}

QString applied(const QString& text, const TextChange& change)
{
    QString result = text;
    result.replace(change.position, change.removed, change.inserted);
    return result;
}

QString mergeEdits(const QString& base, const QString& theirs, const QString& ours)
{
    const TextChange their = changeBetween(base, theirs);
    const TextChange our = changeBetween(base, ours);
    if (our.isEmpty())
        return theirs;
    if (their.isEmpty())
        return ours;
    const qsizetype theirEnd = their.position + their.removed;
    const qsizetype ourEnd = our.position + our.removed;
    if (ourEnd <= their.position)
        return applied(theirs, our);
    if (our.position >= theirEnd) {
        const qsizetype shift = their.inserted.size() - their.removed;
        return applied(theirs, TextChange{our.position + shift, our.removed, our.inserted});
    }
    // Both changed the same stretch: theirs before it and after it, ours in between.
    const qsizetype head = std::min(our.position, their.position);
    const qsizetype tail = std::min(base.size() - ourEnd, base.size() - theirEnd);
    return theirs.left(head) + ours.mid(head, ours.size() - head - tail) + theirs.right(tail);
}

}  // namespace murmo
