// Any bytes as a ggml model file: the loader refuses what it cannot use, never reads past the
// file or allocates what the header merely claims.
#include "whisper/WhisperModel.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/murmo-fuzz-model-" + std::to_string(getpid()) + ".bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    murmo::whisper::WhisperError error;
    auto model = murmo::whisper::WhisperModel::load(path, error);
    std::remove(path.c_str());
    return 0;
}
