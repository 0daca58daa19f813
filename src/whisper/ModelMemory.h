#pragma once

// Where a loaded model's weights live: in the model file's bytes (mapped under a lease, or a copy
// the model owns), used in place, or in one block of memory for the few tensors that need
// converting. Neither is zero-filled before it is written, so a load writes every byte at most
// once.

#include "whisper/FileLease.h"
#include "whisper/WhisperError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace murmo::whisper {

// A read-only run of weights owned by the model's ModelBytes or WeightArena.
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

// A model file open for reading: a regular file, closed with this object.
class ModelFile {
public:
    ModelFile() = default;
    ~ModelFile();
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;

    // False with `why` set to modelFileUnopenable when `path` is missing, unreadable or not a
    // regular file.
    bool open(const std::string& path, WhisperErrorCode& why);
    int descriptor() const { return fd_; }
    // The size when it was opened; the file may be cut short or grow afterwards.
    std::uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A whole model file in memory. Where the file can be guarded by a read lease (see FileLease),
// its pages are mapped and used as they lie in the page cache: no copy, and a load costs little
// more than reading the file. Before anyone may change the file (a copy over it, as `cp` writes
// one, which first cuts it to nothing; a truncation by hand or by a full disk) the lease breaks,
// and the pages are replaced in place, at the same addresses, by a copy of the model's own, so
// a decode neither sees other weights nor ends with SIGBUS at a page past the file's new end.
// Where no lease can be had, the file is read whole into memory of the model's own at once.
class ModelBytes {
public:
    ModelBytes() = default;
    ~ModelBytes();
    ModelBytes(const ModelBytes&) = delete;
    ModelBytes& operator=(const ModelBytes&) = delete;

    // Takes in the whole of `file`. False with `why` set: notEnoughMemory, or
    // modelFileUnreadable when the file could not be read in full (cut short meanwhile, or a
    // read error).
    bool load(const ModelFile& file, WhisperErrorCode& why);

    const unsigned char* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    // True while the bytes are the file's own pages, guarded by the lease.
    bool sharesFilePages() const;

    // Gives back the whole pages inside [offset, offset + bytes), whose data was copied elsewhere.
    void release(std::uint64_t offset, std::uint64_t bytes);

private:
    bool map(const ModelFile& file);
    bool read(const ModelFile& file, WhisperErrorCode& why);
    void takeOwnCopy();  // the lease is breaking

    unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::unique_ptr<FileLease> lease_;
    mutable std::mutex mutex_;  // the fields below, against the lease watcher's thread
    bool mapped_ = false;
    bool breakSeen_ = false;  // the lease broke before the mapping was in place
    std::vector<std::pair<std::uint64_t, std::uint64_t>> released_;  // whole pages: offset, length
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
