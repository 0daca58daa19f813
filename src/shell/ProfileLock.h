#pragma once

#include <QLockFile>
#include <QString>

#include <chrono>
#include <functional>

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
    // How long a launch waits for the Murmo that holds the profile to let go.
    struct Patience {
        // Whether the holder, a process on this machine, runs in this launch's own session: it has
        // let the one-instance name go, so it is ending, and is waited for as long as `ending`.
        std::function<bool(qint64 pid)> inThisSession;
        // A holder in this session: a Murmo that is ending, by its own shut-down.
        std::chrono::milliseconds ending;
        // Any other holder (another login's Murmo) is given this long, in case it is ending too.
        std::chrono::milliseconds other;
    };

    // The lock "notes.store.lock" in `dataFolder`, the folder of the notes store.
    explicit ProfileLock(const QString& dataFolder);

    Outcome take(const Patience& patience);
    Owner owner() const { return owner_; }
    QString problem() const { return problem_; }
    QString path() const { return path_; }

private:
    // Takes the lock over when its holder has ended, which QLockFile alone does not always see.
    bool holderEnded();

    QString folder_;
    QString path_;
    QLockFile lock_;
    Owner owner_;
    QString problem_;
};

}  // namespace murmo
