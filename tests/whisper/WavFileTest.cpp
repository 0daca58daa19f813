#include "RandomModelSupport.h"

#include "whisper/WavFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace murmo::whisper;
using namespace murmo::whisper::testing;

namespace {

void put16(std::vector<char>& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::vector<char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void chunk(std::vector<char>& out, const char* id, const std::vector<char>& body)
{
    out.insert(out.end(), id, id + 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<char> formatChunk(std::uint16_t channels, std::uint32_t rate = 16000)
{
    std::vector<char> body;
    put16(body, 1);  // PCM
    put16(body, channels);
    put32(body, rate);
    put32(body, rate * 2u * channels);
    put16(body, static_cast<std::uint16_t>(2 * channels));
    put16(body, 16);
    return body;
}

std::vector<char> pcm16(const std::vector<std::int16_t>& samples)
{
    std::vector<char> body;
    for (auto s : samples)
        put16(body, static_cast<std::uint16_t>(s));
    return body;
}

std::vector<char> riff(const std::vector<std::pair<const char*, std::vector<char>>>& chunks)
{
    std::vector<char> inner{'W', 'A', 'V', 'E'};
    for (const auto& [id, body] : chunks)
        chunk(inner, id, body);
    std::vector<char> file{'R', 'I', 'F', 'F'};
    put32(file, static_cast<std::uint32_t>(inner.size()));
    file.insert(file.end(), inner.begin(), inner.end());
    return file;
}

}  // namespace

TEST(WavFileTest, StereoPcmIsAveragedToMono)
{
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    writeBytes(path, riff({{"fmt ", formatChunk(2)}, {"data", pcm16({16384, 0, -16384, -16384})}}));
    WavAudio audio;
    WhisperError error;
    ASSERT_TRUE(readWavFile(path, audio, error)) << error;
    EXPECT_EQ(audio.sampleRate, 16000);
    ASSERT_EQ(audio.samples.size(), 2u);
    EXPECT_FLOAT_EQ(audio.samples[0], 0.25f);
    EXPECT_FLOAT_EQ(audio.samples[1], -0.5f);
}

TEST(WavFileTest, MalformedFilesSayWhatIsWrong)
{
    struct Case {
        const char* what;
        std::vector<char> bytes;
        WhisperErrorCode reason;
    };
    const std::vector<char> samples = pcm16({1, 2, 3, 4});
    const Case cases[] = {
        {"no channels", riff({{"fmt ", formatChunk(0)}, {"data", samples}}), WhisperErrorCode::audioNoChannels},
        {"data first", riff({{"data", samples}, {"fmt ", formatChunk(1)}}), WhisperErrorCode::audioDataBeforeFormat},
        {"no data", riff({{"fmt ", formatChunk(1)}}), WhisperErrorCode::audioNoData},
        {"not a wave", std::vector<char>(16, 'x'), WhisperErrorCode::audioNotWave},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("case.wav");
        writeBytes(path, c.bytes);
        WavAudio audio;
        WhisperError error;
        EXPECT_FALSE(readWavFile(path, audio, error));
        EXPECT_EQ(error, (WhisperError{c.reason, path, {}, {}, {}}));
    }
}
