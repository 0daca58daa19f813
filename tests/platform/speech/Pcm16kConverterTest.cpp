#include "platform/speech/Pcm16kConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace murmo;
using namespace murmo::speechplatform;

TEST(Pcm16kConverterTest, SixteenKilohertzPassesUnchanged)
{
    std::vector<std::int16_t> original(1600);
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<std::int16_t>((static_cast<int>(i) * 97) % 65536 - 32768);
    std::vector<float> asFloat;
    for (std::int16_t s : original)
        asFloat.push_back(static_cast<float>(s) / 32768.0f);

    Pcm16kConverter converter;
    std::vector<std::int16_t> fromInt, fromFloat;
    ASSERT_TRUE(converter.convert(AudioBuffer::fromInt16(AudioFormat::int16Mono(16000), original), fromInt));
    ASSERT_TRUE(converter.convert(AudioBuffer::fromFloat(AudioFormat::floatMono(16000), asFloat), fromFloat));
    converter.flush(fromFloat);
    EXPECT_EQ(fromInt, original);
    EXPECT_EQ(fromFloat, original);
}

TEST(Pcm16kConverterTest, ResamplesStreamingWithoutLosingTheTail)
{
    // One second of a 440 Hz tone, stereo at 48 kHz, in 20 ms buffers.
    const AudioFormat format{48000, 2, SampleType::Float32, true};
    Pcm16kConverter converter;
    std::vector<std::int16_t> out;
    for (int buffer = 0; buffer < 50; ++buffer) {
        std::vector<float> samples;
        for (int i = 0; i < 960; ++i) {
            const double t = (buffer * 960 + i) / 48000.0;
            const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
            samples.push_back(v);
            samples.push_back(v);
        }
        ASSERT_TRUE(converter.convert(AudioBuffer::fromFloat(format, samples), out));
    }
    converter.flush(out);
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 2.0);
    // The tone keeps its level (RMS of 0.5 amplitude ≈ 0.354) through mix-down and resampling.
    double sum = 0;
    for (std::size_t i = 1000; i < 15000; ++i)
        sum += std::pow(out[i] / 32768.0, 2);
    EXPECT_NEAR(std::sqrt(sum / 14000), 0.354, 0.01);
}
