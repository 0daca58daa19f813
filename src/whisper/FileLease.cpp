#include "whisper/FileLease.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace murmo::whisper {

namespace {

// File systems whose files change only through this kernel, which breaks a lease before it lets
// a change through. On a network or user-space file system a lease is granted all the same, but
// the server or another machine changes the file without asking.
bool isLocalFileSystem(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    static constexpr unsigned long kLocal[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0x01021994,  // tmpfs
        0xF2F52010,  // f2fs
        0xCA451A4E,  // bcachefs
        0x2FC12FC1,  // zfs
        0x794C7630,  // overlayfs: a change through it copies the file up, the lower one stays
    };
    const auto type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

// The signal the kernel sends a lease holder (fcntl F_SETSIG): a real-time one, which nothing
// else in Murmo or its libraries uses, so a program signalled by SIGIO for its own reasons is
// not confused by it.
int leaseSignal()
{
    return SIGRTMIN + 5;
}

// Written by the signal handler, which may only make async-signal-safe calls.
volatile sig_atomic_t wakeFd = -1;

void onLeaseSignal(int)
{
    const int saved = errno;
    const char byte = 0;
    if (wakeFd >= 0) {
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

// The process's one handler of the lease signal and the thread that answers it: the handler
// only wakes the thread, which finds the leases being broken (fcntl F_GETLEASE no longer reads
// F_RDLCK) and runs their handlers with the lease still held, then lets the change through.
// Never destroyed: a lease may break while the program ends.
class LeaseWatch {
public:
    // Nothing when the signal has a handler already, or the watch cannot start.
    static LeaseWatch* instance()
    {
        static LeaseWatch* watch = start();
        return watch;
    }

    bool add(FileLease& lease)
    {
        std::lock_guard lock(mutex_);
        if (::fcntl(lease.fd_, F_SETSIG, leaseSignal()) != 0 || ::fcntl(lease.fd_, F_SETLEASE, F_RDLCK) != 0)
            return false;
        // Taking the lease made the process the notice's receiver, and the kernel would interrupt
        // any of its threads with it: the one blocked in the very change that breaks the lease
        // (this process writing the file), or one that cannot run a handler before that change
        // ends. Sent to the watch's own thread, it wakes the one that answers it.
        struct f_owner_ex owner {F_OWNER_TID, threadId_};
        ::fcntl(lease.fd_, F_SETOWN_EX, &owner);
        leases_.push_back(&lease);
        return true;
    }

    void remove(FileLease& lease)
    {
        std::lock_guard lock(mutex_);
        leases_.erase(std::remove(leases_.begin(), leases_.end(), &lease), leases_.end());
        ::fcntl(lease.fd_, F_SETLEASE, F_UNLCK);
    }

private:
    explicit LeaseWatch(int readFd) : readFd_(readFd) {}

    static LeaseWatch* start()
    {
        struct sigaction current {};
        if (::sigaction(leaseSignal(), nullptr, &current) != 0)
            return nullptr;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            return nullptr;  // someone else's signal
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return nullptr;
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        auto* watch = new LeaseWatch(fds[0]);
        wakeFd = fds[1];
        struct sigaction action {};
        action.sa_handler = onLeaseSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(leaseSignal(), &action, nullptr) != 0)
            return nullptr;  // the pipe and the watch stay unused
        std::promise<pid_t> started;
        std::future<pid_t> threadId = started.get_future();
        std::thread([watch, started = std::move(started)]() mutable { watch->run(started); }).detach();
        watch->threadId_ = threadId.get();
        return watch;
    }

    void run(std::promise<pid_t>& started)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, leaseSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        started.set_value(::gettid());
        char buffer[64];
        for (;;) {
            // Waiting in poll, not read: a signal interrupts it whatever SA_RESTART says, and
            // ThreadSanitizer runs a handler at once only in calls it knows to block.
            pollfd wake {readFd_, POLLIN, 0};
            if (::poll(&wake, 1, -1) < 0 && errno != EINTR)
                return;
            if (!(wake.revents & POLLIN))
                continue;
            const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            answerBreaks();
        }
    }

    void answerBreaks()
    {
        std::lock_guard lock(mutex_);
        for (FileLease* lease : leases_) {
            if (lease->broken_ || ::fcntl(lease->fd_, F_GETLEASE) == F_RDLCK)
                continue;
            lease->broken_ = true;
            if (lease->onBreak_)
                lease->onBreak_();
            ::fcntl(lease->fd_, F_SETLEASE, F_UNLCK);
        }
    }

    const int readFd_;
    pid_t threadId_ = 0;
    std::mutex mutex_;
    std::vector<FileLease*> leases_;
};

std::unique_ptr<FileLease> FileLease::take(int fd, BreakHandler onBreak)
{
    if (!isLocalFileSystem(fd))
        return nullptr;
    LeaseWatch* watch = LeaseWatch::instance();
    if (!watch)
        return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    std::unique_ptr<FileLease> lease(new FileLease(own, std::move(onBreak)));
    if (!watch->add(*lease))
        return nullptr;
    return lease;
}

FileLease::~FileLease()
{
    if (LeaseWatch* watch = LeaseWatch::instance())
        watch->remove(*this);
    ::close(fd_);
}

}  // namespace murmo::whisper
