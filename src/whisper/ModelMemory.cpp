#include "whisper/ModelMemory.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo::whisper {

ModelFile::~ModelFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ModelFile::open(const std::string& path, WhisperErrorCode& why)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = WhisperErrorCode::modelFileUnopenable;
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

namespace {

std::uint64_t pageSize()
{
    return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Reads [offset, offset + length) of the file into `out`; false at a read error or the file's end.
bool readRange(int fd, unsigned char* out, std::uint64_t offset, std::uint64_t length)
{
    constexpr std::uint64_t kChunk = std::uint64_t(1) << 26;
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, out + done, std::min(kChunk, length - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Memory about to be filled whole: huge pages take a fault per 2 MiB instead of per 4 KiB,
// which made reading a model into fresh memory several times faster (where page faults are dear,
// as in virtual machines, up to 15 times).
void giveHugePages(void* p, std::uint64_t size)
{
    ::madvise(p, size, MADV_HUGEPAGE);
}

}  // namespace

ModelBytes::~ModelBytes()
{
    std::unique_ptr<FileLease> lease;
    {
        std::lock_guard lock(mutex_);
        lease = std::move(lease_);
    }
    lease.reset();  // waits for a copy the lease's break is making
    if (data_)
        ::munmap(data_, size_);
}

bool ModelBytes::load(const ModelFile& file, WhisperErrorCode& why)
{
    if (file.size() == 0)
        return true;  // nothing to read; the reader finds no magic number
    return map(file) || read(file, why);
}

bool ModelBytes::map(const ModelFile& file)
{
    auto lease = FileLease::take(file.descriptor(), [this] { takeOwnCopy(); });
    if (!lease)
        return false;
    // The size that counts is the one under the lease: the file may have changed since it was
    // opened, but not from now on.
    struct stat st {};
    if (::fstat(lease->descriptor(), &st) != 0 || st.st_size <= 0)
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Every page is mapped now, in order, instead of page by page in the first decode.
    ::posix_fadvise(lease->descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, lease->descriptor(), 0);
    if (p == MAP_FAILED)
        return false;
    std::lock_guard lock(mutex_);
    if (breakSeen_) {
        // Someone began changing the file while it was being mapped: read it as it is now.
        ::munmap(p, size);
        breakSeen_ = false;
        return false;
    }
    data_ = static_cast<unsigned char*>(p);
    size_ = size;
    mapped_ = true;
    lease_ = std::move(lease);
    return true;
}

bool ModelBytes::read(const ModelFile& file, WhisperErrorCode& why)
{
    const std::uint64_t size = file.size();
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        why = WhisperErrorCode::notEnoughMemory;
        return false;
    }
    data_ = static_cast<unsigned char*>(p);
    size_ = size;
    giveHugePages(data_, size_);
    // The kernel reads ahead generously when told the file is read front to back.
    ::posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!readRange(file.descriptor(), data_, 0, size_)) {  // a read error, or the file was cut short
        why = WhisperErrorCode::modelFileUnreadable;
        return false;
    }
    return true;
}

void ModelBytes::takeOwnCopy()
{
    std::lock_guard lock(mutex_);
    if (!mapped_) {
        breakSeen_ = true;
        return;
    }
    if (!lease_)
        return;  // the model is going away
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;  // no memory for a copy: the pages stay the file's, as they would without a lease
    auto* copy = static_cast<unsigned char*>(p);
    giveHugePages(copy, size_);
    // Read from the file, not the mapping: should the lease have run out before this (the
    // kernel waits /proc/sys/fs/lease-break-time at most), a file cut short meanwhile reads
    // short here, where a page past its end would fault in the mapping. Pages given back hold
    // nothing that is read any more and are left out.
    std::sort(released_.begin(), released_.end());
    std::uint64_t at = 0;
    auto copyUpTo = [&](std::uint64_t end) {
        if (end > at)
            readRange(lease_->descriptor(), copy + at, at, end - at);
    };
    for (const auto& [offset, length] : released_) {
        copyUpTo(offset);
        at = std::max(at, offset + length);
    }
    copyUpTo(size_);
    ::mprotect(copy, size_, PROT_READ);
    // One step, at the same addresses: a decode reading the weights meanwhile sees the file's
    // page or the same bytes in the copy.
    if (::mremap(copy, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED, data_) == MAP_FAILED) {
        ::munmap(copy, size_);
        return;
    }
    mapped_ = false;
}

bool ModelBytes::sharesFilePages() const
{
    std::lock_guard lock(mutex_);
    return mapped_;
}

void ModelBytes::release(std::uint64_t offset, std::uint64_t bytes)
{
    const std::uint64_t page = pageSize();
    const std::uint64_t first = (offset + page - 1) / page * page;
    const std::uint64_t last = std::min(offset + bytes, size_) / page * page;
    if (!data_ || last <= first)
        return;
    std::lock_guard lock(mutex_);
    released_.emplace_back(first, last - first);
    ::madvise(data_ + first, last - first, MADV_DONTNEED);
}

WeightArena::~WeightArena()
{
    if (data_)
        ::munmap(data_, size_);
}

bool WeightArena::reserve(std::size_t bytes)
{
    if (bytes == 0)
        return true;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    giveHugePages(p, bytes);
    data_ = static_cast<unsigned char*>(p);
    size_ = bytes;
    return true;
}

}  // namespace murmo::whisper
