#pragma once

// A read lease on an open file (fcntl F_SETLEASE): before anyone opens the file for writing or
// truncates it, the kernel tells the holder and holds that change back until the holder lets go
// (at most /proc/sys/fs/lease-break-time, 45 s by default). Whoever maps a file can so take its
// own copy of the pages before they change or vanish under the mapping.

#include <functional>
#include <memory>

namespace murmo::whisper {

class FileLease {
public:
    // Runs on the lease watcher's thread once someone wants to change the file, with the lease
    // still held; the change waits until it returns.
    using BreakHandler = std::function<void()>;

    // A read lease on `fd` (open read-only), or nothing where the file cannot be guarded so: a
    // file system whose files other machines or a user-space server can change behind the
    // kernel's back (NFS, FUSE, SMB...), a file of another user, one open for writing (by anyone,
    // this process too), leases turned off (/proc/sys/fs/leases-enable), or the signal that
    // carries the notice already taken by someone else in this process. The lease keeps a
    // descriptor of its own to the same open file.
    static std::unique_ptr<FileLease> take(int fd, BreakHandler onBreak);

    // Gives the lease back (letting a waiting change through); waits for a break handler that
    // is running.
    ~FileLease();
    FileLease(const FileLease&) = delete;
    FileLease& operator=(const FileLease&) = delete;

    // The lease's own descriptor of the file, open while the lease object lives.
    int descriptor() const { return fd_; }

private:
    FileLease(int fd, BreakHandler onBreak) : fd_(fd), onBreak_(std::move(onBreak)) {}
    friend class LeaseWatch;

    int fd_;
    BreakHandler onBreak_;
    bool broken_ = false;  // guarded by the watch's mutex
};

}  // namespace murmo::whisper
