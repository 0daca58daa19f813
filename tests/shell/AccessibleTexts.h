#pragma once

#include <QRect>
#include <QStringList>

#include <optional>

namespace murmo::test {

// The names of every accessible object the process with `pid` shows on the accessibility bus (the
// texts of its windows' labels, buttons and options), depth first; empty when it shows none.
QStringList accessibleTexts(qint64 pid);
// The same, of the objects that say they are showing: a page the window keeps but hides is left out.
QStringList showingAccessibleTexts(qint64 pid);
// Where on the screen the first of that process's accessible objects named `name` (depth first)
// lies; none when it shows no such object or the object tells no place.
std::optional<QRect> accessibleBounds(qint64 pid, const QString& name);

}  // namespace murmo::test
