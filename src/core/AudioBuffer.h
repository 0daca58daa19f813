#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace murmo {

enum class SampleType { Float32, Int16 };

// The shape of PCM audio. Interleaved buffers hold frames one after another; non-interleaved
// (planar) buffers hold each channel's samples in turn.
struct AudioFormat {
    double sampleRate = 0.0;
    int channelCount = 0;
    SampleType sampleType = SampleType::Float32;
    bool interleaved = true;

    bool isValid() const { return sampleRate > 0.0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;

    // 32-bit float, mono: the speech engines' usual shape.
    static AudioFormat floatMono(double rate) { return {rate, 1, SampleType::Float32, false}; }
    static AudioFormat int16Mono(double rate) { return {rate, 1, SampleType::Int16, true}; }
};

// An immutable block of PCM audio shared cheaply between subscribers (copies share the samples).
class AudioBuffer {
public:
    AudioBuffer() = default;

    static AudioBuffer fromFloat(AudioFormat format, std::vector<float> samples);
    static AudioBuffer fromInt16(AudioFormat format, std::vector<std::int16_t> samples);

    const AudioFormat& format() const { return format_; }
    std::size_t frameCount() const;
    bool isEmpty() const { return frameCount() == 0; }
    double durationSeconds() const;

    // The samples in the buffer's own layout; the span of the other sample type is empty.
    std::span<const float> floatSamples() const;
    std::span<const std::int16_t> int16Samples() const;

    // The buffer as float mono: channels averaged, int16 scaled to [-1, 1).
    std::vector<float> toFloatMono() const;

private:
    AudioFormat format_;
    std::shared_ptr<const std::vector<float>> floats_;
    std::shared_ptr<const std::vector<std::int16_t>> ints_;
};

}  // namespace murmo
