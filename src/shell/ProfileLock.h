#pragma once

#include <QLockFile>
#include <QString>

#include <chrono>

namespace murmo {

// One Murmo per profile. Two logins of one user each have their own session bus, where the
// one-instance name cannot see the other login's Murmo; both would then write the same notes
// store and settings file, each listing only its own new notes and overwriting the other's
// settings. A lock file beside the notes store is seen from every session. A lock left by a
// process that has ended (a crash, a power cut) is taken over.
class ProfileLock {
public:
    enum class Outcome {
        held,         // this process has the profile until the lock is destroyed
        inUse,        // another running Murmo has it: owner() says which
        unavailable,  // the lock file could not be made (problem() says why); the profile is not guarded
    };
    struct Owner {
        qint64 pid = 0;
        QString host;  // empty: this machine
    };

    // The lock "notes.store.lock" in `dataFolder`, the folder of the notes store.
    explicit ProfileLock(const QString& dataFolder);

    // Waits up to `wait` for a Murmo that is just ending to let go.
    Outcome take(std::chrono::milliseconds wait);
    Owner owner() const { return owner_; }
    QString problem() const { return problem_; }
    QString path() const { return path_; }

private:
    QString folder_;
    QString path_;
    QLockFile lock_;
    Owner owner_;
    QString problem_;
};

}  // namespace murmo
