#include "core/AudioBuffer.h"

namespace murmo {

AudioBuffer AudioBuffer::fromFloat(AudioFormat format, std::vector<float> samples)
{
    format.sampleType = SampleType::Float32;
    AudioBuffer buffer;
    buffer.format_ = format;
    buffer.floats_ = std::make_shared<const std::vector<float>>(std::move(samples));
    return buffer;
}

AudioBuffer AudioBuffer::fromInt16(AudioFormat format, std::vector<std::int16_t> samples)
{
    format.sampleType = SampleType::Int16;
    AudioBuffer buffer;
    buffer.format_ = format;
    buffer.ints_ = std::make_shared<const std::vector<std::int16_t>>(std::move(samples));
    return buffer;
}

std::size_t AudioBuffer::frameCount() const
{
    if (format_.channelCount <= 0)
        return 0;
    std::size_t samples = floats_ ? floats_->size() : ints_ ? ints_->size() : 0;
    return samples / static_cast<std::size_t>(format_.channelCount);
}

double AudioBuffer::durationSeconds() const
{
    return format_.sampleRate > 0 ? static_cast<double>(frameCount()) / format_.sampleRate : 0.0;
}

std::span<const float> AudioBuffer::floatSamples() const
{
    return floats_ ? std::span<const float>(*floats_) : std::span<const float>();
}

std::span<const std::int16_t> AudioBuffer::int16Samples() const
{
    return ints_ ? std::span<const std::int16_t>(*ints_) : std::span<const std::int16_t>();
}

std::vector<float> AudioBuffer::toFloatMono() const
{
    const std::size_t frames = frameCount();
    const std::size_t channels = static_cast<std::size_t>(std::max(format_.channelCount, 1));
    std::vector<float> mono(frames, 0.0f);
    auto sampleAt = [&](std::size_t frame, std::size_t channel) -> float {
        std::size_t index = format_.interleaved ? frame * channels + channel : channel * frames + frame;
        if (floats_)
            return (*floats_)[index];
        return static_cast<float>((*ints_)[index]) / 32768.0f;
    };
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += sampleAt(f, c);
        mono[f] = sum / static_cast<float>(channels);
    }
    return mono;
}

}  // namespace murmo
