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

ModelBytes::~ModelBytes()
{
    if (data_)
        ::munmap(data_, size_);
}

bool ModelBytes::read(const ModelFile& file, WhisperErrorCode& why)
{
    const std::uint64_t size = file.size();
    if (size == 0)
        return true;  // nothing to read; the reader finds no magic number
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        why = WhisperErrorCode::notEnoughMemory;
        return false;
    }
    data_ = static_cast<unsigned char*>(p);
    size_ = size;
    ::madvise(data_, size_, MADV_HUGEPAGE);
    // The kernel reads ahead generously when told the file is read front to back.
    ::posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr std::uint64_t kChunk = std::uint64_t(1) << 26;
    std::uint64_t done = 0;
    while (done < size_) {
        const ssize_t got = ::pread(file.descriptor(), data_ + done, std::min(kChunk, size_ - done),
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {  // a read error, or the file was cut short since it was opened
            why = WhisperErrorCode::modelFileUnreadable;
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

void ModelBytes::release(std::uint64_t offset, std::uint64_t bytes)
{
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = (offset + page - 1) / page * page;
    const std::uint64_t last = std::min(offset + bytes, size_) / page * page;
    if (data_ && last > first)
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
    ::madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<unsigned char*>(p);
    size_ = bytes;
    return true;
}

}  // namespace murmo::whisper
