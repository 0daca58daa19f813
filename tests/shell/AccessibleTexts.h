#pragma once

#include <QStringList>

namespace murmo::test {

// The names of every accessible object the process with `pid` shows on the accessibility bus (the
// texts of its windows' labels, buttons and options), depth first; empty when it shows none.
QStringList accessibleTexts(qint64 pid);

}  // namespace murmo::test
