#include "core/AtomicFile.h"

#include "core/CoreTexts.h"
#include "core/SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo::atomic_file {

namespace {

// The file actually replaced: the target of a link when links are followed.
QString targetOf(const QString& path, bool followLink)
{
    const QFileInfo info(path);
    if (!followLink || !info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// Creates a temporary file beside `target` that no other file can be: O_EXCL with a random name.
int createTemporary(const QString& target, int mode, QByteArray* name)
{
    const QFileInfo info(target);
    const QByteArray stem = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName());
    for (int attempt = 0; attempt < 64; ++attempt) {
        *name = stem + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
        const int fd = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void syncFolder(const QString& target)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The rename is done whatever this says: a folder that cannot be synced (some network file
    // systems) makes it less durable, not undone.
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool write(const QString& path, const QByteArray& bytes, QString* error, const Options& options)
{
    const QString target = targetOf(path, options.followLink);
    const QByteArray nativeTarget = QFile::encodeName(target);
    struct stat old {};
    const bool replacing = ::lstat(nativeTarget.constData(), &old) == 0 && S_ISREG(old.st_mode);

    QByteArray temporary;
    const int fd = createTemporary(target, options.newFileMode, &temporary);
    if (fd < 0) {
        if (error)
            *error = systemErrorText(errno);
        return false;
    }
    // Every way out before the rename leaves no temporary file and the old file as it was.
    bool open = true;
    const auto fail = [&](const QString& reason) {
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        if (error)
            *error = reason;
        return false;
    };
    if (!writeAll(fd, bytes))
        return fail(systemErrorText(errno));
    struct stat written {};
    if (::fstat(fd, &written) != 0)
        return fail(systemErrorText(errno));
    if (written.st_size != bytes.size())
        return fail(core_texts::fileCutShort(qint64(written.st_size), bytes.size()));
    if (::fsync(fd) != 0)
        return fail(systemErrorText(errno));
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(systemErrorText(errno));
    open = false;
    // Network file systems report a failed write-back only here.
    if (::close(fd) != 0)
        return fail(systemErrorText(errno));
    if (::rename(temporary.constData(), nativeTarget.constData()) != 0)
        return fail(systemErrorText(errno));
    syncFolder(target);
    return true;
}

}  // namespace murmo::atomic_file
