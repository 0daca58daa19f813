#pragma once

// Where a loaded model's weights live: in a read-only mapping of the model file, used in place,
// or in one block of memory the model owns for the few tensors that need converting. Neither is
// zero-filled before it is written, so a load writes every byte at most once.

#include "whisper/WhisperError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace murmo::whisper {

// A read-only run of weights owned by the model's MappedFile or WeightArena.
template <typename T>
class WeightArray {
public:
    WeightArray() = default;
    WeightArray(const T* data, std::size_t size) : data_(data), size_(size) {}

    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    friend bool operator==(const WeightArray& a, const WeightArray& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

// A whole file mapped read-only and private; the pages come straight from the page cache.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps a regular file. With `populate`, every page is mapped before this returns (the file
    // is read now, in order, instead of page by page at first use). False with `why` set
    // (modelFileUnopenable or modelFileUnmappable).
    bool open(const std::string& path, bool populate, WhisperErrorCode& why);

    const unsigned char* data() const { return data_; }
    std::uint64_t size() const { return size_; }

    // Unmaps the whole pages inside [offset, offset + bytes), whose data was copied elsewhere,
    // so they stop counting against the process (they stay in the page cache).
    void release(std::uint64_t offset, std::uint64_t bytes);

private:
    unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// One block of anonymous memory handed out front to back (64-byte aligned pieces), backed by
// huge pages where the system allows, so filling it costs few page faults.
class WeightArena {
public:
    WeightArena() = default;
    ~WeightArena();
    WeightArena(const WeightArena&) = delete;
    WeightArena& operator=(const WeightArena&) = delete;

    // Reserves `bytes` (the sum of every later allocate(), each rounded up to 64). False when
    // the system has no memory for it.
    bool reserve(std::size_t bytes);
    static std::size_t footprint(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

    template <typename T>
    T* allocate(std::size_t count)
    {
        const std::size_t bytes = footprint(count * sizeof(T));
        if (used_ + bytes > size_)
            return nullptr;
        T* p = reinterpret_cast<T*>(data_ + used_);
        used_ += bytes;
        return p;
    }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

}  // namespace murmo::whisper
