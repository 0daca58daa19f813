// A model file's bytes stay what they were when it was loaded, whatever happens to the file:
// mapped under a read lease until someone wants to change the file, then the model's own copy.

#include "RandomModelSupport.h"

#include "whisper/FileLease.h"
#include "whisper/ModelMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace murmo::whisper;
using namespace murmo::whisper::testing;

namespace {

// Distinct bytes on every page, so a page from the wrong place shows.
std::vector<char> patterned(std::size_t size, char salt)
{
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) ^ static_cast<std::size_t>(salt));
    return bytes;
}

// A descriptor closed with the object.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void writeAt(const std::string& path, const std::vector<char>& bytes, int flags)
{
    Descriptor out(::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags));
    ASSERT_GE(out.fd, 0);
    ASSERT_EQ(::pwrite(out.fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

}  // namespace

// The kernel holds a change back until the holder has let go: what the handler reads is the
// file as it was.
TEST(FileLease, AChangeWaitsForTheHolder)
{
    TempDir dir;
    const std::string path = dir.file("model.bin");
    writeBytes(path, patterned(1 << 20, 1));
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::atomic<long long> sizeSeen{-1};
    auto lease = FileLease::take(file.fd, [&] {
        struct stat st {};
        ::fstat(file.fd, &st);
        sizeSeen = st.st_size;
    });
    ASSERT_TRUE(lease) << "leases are refused on " << path;

    std::filesystem::resize_file(path, 0);
    EXPECT_EQ(sizeSeen.load(), 1 << 20);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// A file someone has open for writing cannot be guarded: whatever they write, whenever, would
// reach the pages unannounced.
TEST(FileLease, IsRefusedForAFileOpenForWriting)
{
    TempDir dir;
    const std::string path = dir.file("model.bin");
    writeBytes(path, patterned(4096, 1));
    struct Case {
        const char* holder;
        int flags;
    };
    for (const Case& c : {Case{"another descriptor writes", O_WRONLY | O_APPEND}, Case{"the descriptor itself", O_RDWR}}) {
        SCOPED_TRACE(c.holder);
        Descriptor writer(::open(path.c_str(), c.flags | O_CLOEXEC));
        ASSERT_GE(writer.fd, 0);
        Descriptor reader(c.flags == O_RDWR ? ::dup(writer.fd) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_FALSE(FileLease::take(reader.fd, [] {}));
    }
}

// Every way the file can change under a loaded model, with the file guarded (mapped) and with
// the lease refused (read at once into a copy): the bytes stay where they were and as they were.
TEST(ModelBytes, KeepTheFileAsItWasLoaded)
{
    const std::size_t size = (8 << 20) + 1234;
    const auto original = patterned(size, 1);
    struct Change {
        const char* name;
        std::function<void(const std::string&)> apply;
        bool touchesTheFile;  // removing the name leaves the file itself as it is
    };
    const std::vector<Change> changes = {
        {"rewritten in place", [&](const std::string& p) { writeAt(p, patterned(size, 2), 0); }, true},
        {"copied over by a smaller file", [&](const std::string& p) { writeAt(p, patterned(5000, 3), O_TRUNC); }, true},
        {"cut short", [](const std::string& p) { std::filesystem::resize_file(p, 4096); }, true},
        {"emptied", [](const std::string& p) { std::filesystem::resize_file(p, 0); }, true},
        {"removed", [](const std::string& p) { std::filesystem::remove(p); }, false},
    };
    for (const bool guarded : {true, false}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(change.name) + (guarded ? ", mapped" : ", read"));
            TempDir dir;
            const std::string path = dir.file("model.bin");
            writeBytes(path, original);

            ModelBytes bytes;
            {
                // Someone writing to the file while it loads: no lease, so a copy.
                Descriptor writer(guarded ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                ModelFile file;
                WhisperErrorCode why = WhisperErrorCode::none;
                ASSERT_TRUE(file.open(path, why));
                ASSERT_TRUE(bytes.load(file, why)) << static_cast<int>(why);
            }
            ASSERT_EQ(bytes.size(), size);
            EXPECT_EQ(bytes.sharesFilePages(), guarded);
            const unsigned char* where = bytes.data();

            change.apply(path);
            EXPECT_EQ(bytes.sharesFilePages(), guarded && !change.touchesTheFile);
            EXPECT_EQ(bytes.data(), where);
            EXPECT_EQ(std::memcmp(bytes.data(), original.data(), size), 0);
        }
    }
}
