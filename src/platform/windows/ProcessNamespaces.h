#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace murmo {

// A sandboxed application (Flatpak, or any process started in its own PID namespace) puts the
// id it sees for itself into _NET_WM_PID, while the accessibility bus reports the id this
// process sees. The kernel lists both in the "NSpid:" line of /proc/PID/status.

// The ids of one process from the outermost PID namespace (the one /proc belongs to) to its
// own, read from the text of its status file; empty when the line is missing (kernels before
// 4.1) or malformed.
std::vector<qint32> namespaceProcessIds(const QByteArray& statusText);

// Whether `windowProcessId` (as a window names its own process) and `processId` (as this
// process sees it) are the same process: equal, or `windowProcessId` is the id the process
// has inside its own PID namespace. `procRoot` is replaced by tests.
bool isSameProcess(qint32 windowProcessId, qint32 processId, const QString& procRoot = QStringLiteral("/proc"));

}  // namespace murmo
