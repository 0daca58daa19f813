#include "whisper/ModelMemory.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo::whisper {

MappedFile::~MappedFile()
{
    if (data_)
        ::munmap(data_, size_);
}

bool MappedFile::open(const std::string& path, bool populate, WhisperErrorCode& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = WhisperErrorCode::modelFileUnopenable;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = WhisperErrorCode::modelFileUnopenable;
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ == 0) {
        ::close(fd);
        return true;  // nothing to map; the reader finds no magic number
    }
    // The kernel reads ahead generously when told the file is read front to back.
    if (populate)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (p == MAP_FAILED) {
        size_ = 0;
        why = WhisperErrorCode::modelFileUnmappable;
        return false;
    }
    data_ = static_cast<unsigned char*>(p);
    ::madvise(data_, size_, populate ? MADV_WILLNEED : MADV_SEQUENTIAL);
    return true;
}

void MappedFile::release(std::uint64_t offset, std::uint64_t bytes)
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
