#include "TestAudio.h"
#include "speech/AudioConverter.h"

#include <gtest/gtest.h>

using namespace murmo;
using namespace murmo::test;

namespace {

std::vector<float> samplesOf(const AudioBuffer& buffer)
{
    return {buffer.floatSamples().begin(), buffer.floatSamples().end()};
}

// Converts buffer by buffer, then drains; returns everything that came out.
std::vector<float> stream(AudioConverter& converter, const std::vector<AudioBuffer>& buffers)
{
    std::vector<float> out;
    for (const auto& buffer : buffers) {
        auto converted = converter.convert(buffer);
        EXPECT_TRUE(converted);
        if (!converted)
            return out;
        EXPECT_LE(converted->frameCount(),
                  AudioConverter::outputCapacity(buffer.format().sampleRate, converter.outputFormat().sampleRate,
                                                 buffer.frameCount())
                      .value());
        auto s = samplesOf(*converted);
        out.insert(out.end(), s.begin(), s.end());
    }
    auto tail = converter.drain();
    EXPECT_TRUE(tail);
    if (tail) {
        auto s = samplesOf(*tail);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

TEST(AudioConverterTest, OutputCapacity)
{
    struct Case {
        double in, out;
        std::size_t frames;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases{
        {48000, 16000, 4800, 1600u}, {48000, 16000, 4096, 1365u}, {44100, 16000, 441, 160u},
        {22050, 16000, 441, 320u},   {16000, 16000, 320, 320u},   {16000, 48000, 1, 3u},
        {0, 16000, 4800, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioConverter::outputCapacity(c.in, c.out, c.frames), c.expected) << c.in << " " << c.frames;
}

TEST(AudioConverterTest, UnusableFormatsMakeNoConverter)
{
    EXPECT_FALSE(AudioConverter::create(AudioFormat::floatMono(0), AudioFormat::floatMono(16000)));
    EXPECT_FALSE(AudioConverter::create(AudioFormat{48000, 0}, AudioFormat::floatMono(16000)));
    EXPECT_FALSE(AudioConverter::create(AudioFormat::floatMono(48000), AudioFormat::floatMono(-1)));
    auto converter = AudioConverter::create(AudioFormat::floatMono(48000), AudioFormat::floatMono(16000));
    ASSERT_TRUE(converter);
    QString error;
    EXPECT_FALSE(converter->convert(AudioBuffer::fromFloat(AudioFormat::floatMono(44100), {0.f}), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(AudioConverterTest, StreamingKeepsEveryFrameAndMatchesConvertingWhole)
{
    const auto input = sine(48000, 48000, 440.0);
    auto streamed = AudioConverter::create(AudioFormat::floatMono(48000), AudioFormat::floatMono(16000));
    const auto pieces = stream(*streamed, chunks(input, 48000, 4800));
    auto whole = AudioConverter::create(AudioFormat::floatMono(48000), AudioFormat::floatMono(16000));
    const auto once = stream(*whole, chunks(input, 48000, input.size()));

    ASSERT_EQ(pieces.size(), 16000u);
    ASSERT_EQ(once.size(), pieces.size());
    for (std::size_t i = 0; i < once.size(); ++i)
        ASSERT_NEAR(pieces[i], once[i], 1e-5) << i;
    EXPECT_NEAR(rms(pieces), rms(input), 0.01 * rms(input));
}

// A sound server may hand over a buffer of a frame or two: too little for one output frame at a
// lower rate. It waits for the next buffer; nothing is lost and nothing crashes.
TEST(AudioConverterTest, BuffersTooShortForOneOutputFrameWaitForTheNext)
{
    const auto input = sine(48000, 4800, 440.0);
    std::vector<AudioBuffer> tiny;
    for (std::size_t at = 0, size = 1; at < input.size(); at += size, size = size % 3 + 1) {
        const std::size_t n = std::min(size, input.size() - at);
        tiny.push_back(AudioBuffer::fromFloat(AudioFormat::floatMono(48000),
                                              std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(at),
                                                                 input.begin() + static_cast<std::ptrdiff_t>(at + n))));
    }
    auto converter = AudioConverter::create(AudioFormat::floatMono(48000), AudioFormat::floatMono(16000));
    ASSERT_TRUE(converter);
    const auto out = stream(*converter, tiny);
    EXPECT_EQ(out.size(), 1600u);
}

TEST(AudioConverterTest, ResetForgetsTheTailOfTheLastStream)
{
    auto converter = AudioConverter::create(AudioFormat::floatMono(44100), AudioFormat::floatMono(16000));
    for (const auto& buffer : chunks(sine(44100, 4410, 300.0, 0.9f), 44100, 882))
        ASSERT_TRUE(converter->convert(buffer));
    converter->reset();
    const auto silence = stream(*converter, chunks(std::vector<float>(8820, 0.f), 44100, 882));
    EXPECT_EQ(silence.size(), 3200u);
    EXPECT_EQ(rms(silence), 0.0);
}

TEST(AudioConverterTest, ChannelsAndSampleTypes)
{
    // Stereo int16, interleaved: left 0.5, right -0.25 → mono 0.125 at the same rate.
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 100; ++i) {
        stereo.push_back(16384);
        stereo.push_back(-8192);
    }
    auto toMono = AudioConverter::create(AudioFormat{16000, 2, SampleType::Int16, true}, AudioFormat::floatMono(16000));
    auto mono = toMono->convert(AudioBuffer::fromInt16({16000, 2, SampleType::Int16, true}, stereo));
    ASSERT_TRUE(mono);
    ASSERT_EQ(mono->frameCount(), 100u);
    EXPECT_FLOAT_EQ(mono->floatSamples()[50], 0.125f);

    // Planar stereo float: channel blocks one after the other.
    std::vector<float> planar(200);
    std::fill(planar.begin(), planar.begin() + 100, 1.0f);
    auto fromPlanar = AudioConverter::create(AudioFormat{16000, 2, SampleType::Float32, false}, AudioFormat::floatMono(16000));
    EXPECT_FLOAT_EQ(fromPlanar->convert(AudioBuffer::fromFloat({16000, 2, SampleType::Float32, false}, planar))
                        ->floatSamples()[10],
                    0.5f);

    // Mono float to stereo int16: duplicated, scaled and clamped.
    auto toInt = AudioConverter::create(AudioFormat::floatMono(16000), AudioFormat{16000, 2, SampleType::Int16, true});
    auto ints = toInt->convert(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), {0.5f, 2.0f}));
    ASSERT_TRUE(ints);
    const auto s = ints->int16Samples();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], 16384);
    EXPECT_EQ(s[1], 16384);
    EXPECT_EQ(s[2], 32767);
}

}  // namespace
