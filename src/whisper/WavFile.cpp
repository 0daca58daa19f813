#include "whisper/WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace murmo::whisper {

namespace {

std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool readWavFile(const std::string& path, WavAudio& audio, WhisperError& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = {WhisperErrorCode::audioFileUnopenable, path, {}, {}, {}};
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    auto fail = [&](WhisperErrorCode why) {
        error = {why, path, {}, {}, {}};
        return false;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail(WhisperErrorCode::audioNotWave);
    int format = 0, channels = 0, bits = 0;
    bool sawFormat = false;
    std::size_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + offset;
        const std::uint64_t size = u32(chunk + 4);
        const std::size_t body = offset + 8;
        if (size > bytes.size() - body)
            return fail(WhisperErrorCode::audioChunkPastEnd);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16)
                return fail(WhisperErrorCode::audioFormatTooShort);
            format = u16(bytes.data() + body);
            channels = u16(bytes.data() + body + 2);
            audio.sampleRate = static_cast<int>(u32(bytes.data() + body + 4));
            bits = u16(bytes.data() + body + 14);
            if (format == 0xFFFE && size >= 26)  // extensible: the sub-format's first two bytes
                format = u16(bytes.data() + body + 24);
            if (channels == 0)
                return fail(WhisperErrorCode::audioNoChannels);
            sawFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!sawFormat)
                return fail(WhisperErrorCode::audioDataBeforeFormat);
            const bool pcm16 = format == 1 && bits == 16;
            const bool float32 = format == 3 && bits == 32;
            if (!pcm16 && !float32)
                return fail(WhisperErrorCode::audioSampleFormat);
            const std::size_t frameBytes = static_cast<std::size_t>(bits / 8) * channels;
            const std::size_t frames = size / frameBytes;
            audio.samples.assign(frames, 0.0f);
            const unsigned char* p = bytes.data() + body;
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c) {
                    const unsigned char* s = p + f * frameBytes + static_cast<std::size_t>(c) * (bits / 8);
                    if (pcm16) {
                        sum += static_cast<float>(static_cast<std::int16_t>(u16(s))) / 32768.0f;
                    } else {
                        float v;
                        std::memcpy(&v, s, 4);
                        sum += v;
                    }
                }
                audio.samples[f] = sum / static_cast<float>(channels);
            }
            return true;
        }
        offset = body + size + (size & 1);
    }
    return fail(WhisperErrorCode::audioNoData);
}

}  // namespace murmo::whisper
