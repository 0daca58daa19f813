#include "shell/ProfileLock.h"

#include "core/AppPaths.h"

#include <QSysInfo>

namespace murmo {

ProfileLock::ProfileLock(const QString& dataFolder)
    : folder_(dataFolder), path_(dataFolder + QStringLiteral("/notes.store.lock")), lock_(path_)
{
    // Murmo never refreshes the lock while it runs: only a lock whose process has ended is stale,
    // never one that is merely old.
    lock_.setStaleLockTime(0);
}

ProfileLock::Outcome ProfileLock::take(std::chrono::milliseconds wait)
{
    if (!paths::makePrivateFolder(folder_)) {
        problem_ = QStringLiteral("the folder %1 could not be created").arg(folder_);
        return Outcome::unavailable;
    }
    if (lock_.tryLock(static_cast<int>(wait.count())))
        return Outcome::held;
    switch (lock_.error()) {
    case QLockFile::LockFailedError: {
        QString host;
        QString application;
        lock_.getLockInfo(&owner_.pid, &host, &application);
        if (host != QSysInfo::machineHostName())
            owner_.host = host;
        return Outcome::inUse;
    }
    case QLockFile::PermissionError:
        problem_ = QStringLiteral("%1 cannot be written").arg(path_);
        return Outcome::unavailable;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    problem_ = QStringLiteral("%1 could not be made").arg(path_);
    return Outcome::unavailable;
}

}  // namespace murmo
