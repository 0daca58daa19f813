#include "platform/windows/ProcessNamespaces.h"

#include <QFile>
#include <QList>

namespace murmo {

std::vector<qint32> namespaceProcessIds(const QByteArray& statusText)
{
    for (const QByteArray& line : statusText.split('\n')) {
        if (!line.startsWith("NSpid:"))
            continue;
        std::vector<qint32> ids;
        for (const QByteArray& field : line.mid(6).simplified().split(' ')) {
            bool ok = false;
            const int id = field.toInt(&ok);
            if (!ok || id <= 0)
                return {};
            ids.push_back(id);
        }
        return ids;
    }
    return {};
}

bool isSameProcess(qint32 windowProcessId, qint32 processId, const QString& procRoot)
{
    if (windowProcessId <= 0 || processId <= 0)
        return false;
    if (windowProcessId == processId)
        return true;
    QFile status(QStringLiteral("%1/%2/status").arg(procRoot).arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The status file is a few kilobytes; the id line comes early.
    const std::vector<qint32> ids = namespaceProcessIds(status.read(16 * 1024));
    // Only the process's own id counts: that is what it wrote into its window. Ids of the
    // namespaces in between name nothing a window would carry.
    return ids.size() > 1 && ids.front() == processId && ids.back() == windowProcessId;
}

}  // namespace murmo
