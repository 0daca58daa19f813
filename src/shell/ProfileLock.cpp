#include "shell/ProfileLock.h"

#include "core/AppPaths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

namespace murmo {

ProfileLock::ProfileLock(const QString& dataFolder)
    : folder_(dataFolder), path_(dataFolder + QStringLiteral("/notes.store.lock")), lock_(path_)
{
    // Murmo never refreshes the lock while it runs: only a lock whose process has ended is stale,
    // never one that is merely old.
    lock_.setStaleLockTime(0);
}

bool ProfileLock::holderEnded()
{
    // The holder keeps a lock on the file itself for as long as it runs, and the kernel lets go of
    // it the moment the process ends: that, not the process id written in the file, says whether
    // the holder has ended. A file without its holder's details is normally one its holder is just
    // making; one still without them a while later was left by a Murmo that ended while making it,
    // which QLockFile would never take over.
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock_.getLockInfo(&pid, &host, &application)) {
        const QDateTime made = QFileInfo(path_).lastModified();
        if (!made.isValid() || qAbs(made.msecsTo(QDateTime::currentDateTime())) < 2000)
            return false;
    }
    return lock_.removeStaleLockFile();
}

ProfileLock::Outcome ProfileLock::take(const Patience& patience)
{
    if (!paths::makePrivateFolder(folder_)) {
        problem_ = QStringLiteral("the folder %1 could not be created").arg(folder_);
        return Outcome::unavailable;
    }
    QElapsedTimer waited;
    waited.start();
    std::chrono::milliseconds wait = patience.other;
    qint64 judged = 0;
    for (;;) {
        if (lock_.tryLock(0))
            return Outcome::held;
        switch (lock_.error()) {
        case QLockFile::LockFailedError:
            break;
        case QLockFile::PermissionError:
            problem_ = QStringLiteral("%1 cannot be written").arg(path_);
            return Outcome::unavailable;
        case QLockFile::NoError:
        case QLockFile::UnknownError:
            problem_ = QStringLiteral("%1 could not be made").arg(path_);
            return Outcome::unavailable;
        }
        if (holderEnded() && waited.elapsed() < wait.count())
            continue;
        QString host;
        QString application;
        if (lock_.getLockInfo(&owner_.pid, &host, &application)) {
            owner_.host = host == QSysInfo::machineHostName() ? QString() : host;
            // Judged once per holder: asking the bus takes a round trip per connection on it.
            if (owner_.pid != judged) {
                judged = owner_.pid;
                const bool ending = owner_.host.isEmpty() && patience.inThisSession && patience.inThisSession(owner_.pid);
                wait = ending ? patience.ending : patience.other;
            }
        }
        if (waited.elapsed() >= wait.count())
            return Outcome::inUse;
        // Start-up has nothing else to do before it has the profile.
        QThread::msleep(50);
    }
}

}  // namespace murmo
