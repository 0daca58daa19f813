#include "core/AudioBuffer.h"

#include <gtest/gtest.h>

using namespace murmo;

TEST(AudioBufferTest, MixesDownInterleavedPlanarAndInt16)
{
    auto interleaved = AudioBuffer::fromFloat({48000, 2, SampleType::Float32, true}, {1.0f, 0.0f, 0.5f, 0.5f});
    EXPECT_EQ(interleaved.frameCount(), 2u);
    EXPECT_EQ(interleaved.toFloatMono(), (std::vector<float>{0.5f, 0.5f}));

    auto planar = AudioBuffer::fromFloat({48000, 2, SampleType::Float32, false}, {1.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(planar.toFloatMono(), (std::vector<float>{0.5f, 0.0f}));

    auto ints = AudioBuffer::fromInt16(AudioFormat::int16Mono(16000), {16384, -32768});
    EXPECT_EQ(ints.toFloatMono(), (std::vector<float>{0.5f, -1.0f}));
    EXPECT_TRUE(ints.floatSamples().empty());
    EXPECT_DOUBLE_EQ(ints.durationSeconds(), 2.0 / 16000.0);
}

TEST(AudioBufferTest, CopiesShareSamples)
{
    auto a = AudioBuffer::fromFloat(AudioFormat::floatMono(16000), std::vector<float>(160, 0.25f));
    AudioBuffer b = a;
    EXPECT_EQ(a.floatSamples().data(), b.floatSamples().data());
    EXPECT_TRUE(AudioBuffer().isEmpty());
}
