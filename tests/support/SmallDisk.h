#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace murmo::test {

// A folder on a small file system, for what Murmo does when the disk is full. Where this process
// may mount (root, as on CI) it is a tmpfs of its own and fill() takes every free byte, so writes
// fail with "No space left on device" exactly as on a full disk. Elsewhere it is a plain folder
// and fill() lowers this process's file-size limit (RLIMIT_FSIZE) to nothing, so that every write
// that would grow a file fails with "File too large". Either way makeRoom() (or the end of the
// object) undoes it. MURMO_TEST_NO_MOUNT=1 forces the second way.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes = 512 * 1024)
    {
        if (qEnvironmentVariableIntValue("MURMO_TEST_NO_MOUNT") == 0 && ::geteuid() == 0) {
            const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
            mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                               options.constData())
                       == 0;
        }
    }
    ~SmallDisk()
    {
        makeRoom();
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    bool isTmpfs() const { return mounted_; }

    // From now on nothing more fits.
    void fill()
    {
        if (full_)
            return;
        full_ = true;
        if (mounted_) {
            const int fd = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const QByteArray block(4096, 'f');
            while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) {
            }
            // tmpfs hands out whole pages: a last partial page may still take a few bytes.
            while (fd >= 0 && ::write(fd, block.constData(), 1) > 0) {
            }
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = savedLimit_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }

    void makeRoom()
    {
        if (!full_)
            return;
        full_ = false;
        if (mounted_) {
            QFile::remove(fillerPath());
            return;
        }
        ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
        std::signal(SIGXFSZ, savedSignal_);
    }

private:
    QString fillerPath() const { return dir_.path() + QStringLiteral("/.filler"); }

    QTemporaryDir dir_;
    bool mounted_ = false;
    bool full_ = false;
    rlimit savedLimit_{};
    void (*savedSignal_)(int) = SIG_DFL;
};

}  // namespace murmo::test
