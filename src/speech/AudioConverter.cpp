#include "speech/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmo {

struct AudioConverter::Resampler {
    soxr_t handle = nullptr;
    // Input soxr did not take yet (it normally takes everything; kept so nothing is lost).
    std::vector<float> unconsumed;
    ~Resampler()
    {
        if (handle)
            soxr_delete(handle);
    }
};

AudioConverter::AudioConverter(const AudioFormat& input, const AudioFormat& output) : input_(input), output_(output) {}

AudioConverter::~AudioConverter() = default;

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat& input, const AudioFormat& output, QString* error)
{
    if (!input.isValid() || !output.isValid() || !std::isfinite(input.sampleRate) || !std::isfinite(output.sampleRate)) {
        if (error)
            *error = QStringLiteral("unsupported audio format (%1 Hz, %2 channels to %3 Hz, %4 channels)")
                         .arg(input.sampleRate)
                         .arg(input.channelCount)
                         .arg(output.sampleRate)
                         .arg(output.channelCount);
        return nullptr;
    }
    std::unique_ptr<AudioConverter> converter(new AudioConverter(input, output));
    if (!converter->open(error))
        return nullptr;
    return converter;
}

bool AudioConverter::open(QString* error)
{
    if (input_.sampleRate == output_.sampleRate) {
        resampler_.reset();
        return true;
    }
    auto resampler = std::make_unique<Resampler>();
    soxr_error_t soxrError = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler->handle = soxr_create(input_.sampleRate, output_.sampleRate, static_cast<unsigned>(output_.channelCount),
                                    &soxrError, &io, &quality, nullptr);
    if (soxrError || !resampler->handle) {
        if (error)
            *error = QString::fromUtf8(soxrError ? soxrError : "the resampler could not be created");
        return false;
    }
    resampler_ = std::move(resampler);
    return true;
}

std::optional<std::uint32_t> AudioConverter::outputCapacity(double inputRate, double outputRate, std::size_t frames)
{
    const double capacity = (outputRate / inputRate) * static_cast<double>(frames);
    if (!std::isfinite(capacity) || capacity < 0.0 ||
        capacity >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()) + 1.0)
        return std::nullopt;
    return static_cast<std::uint32_t>(capacity);
}

// Brings the buffer to the output's channel count, interleaved float. Mono output is the
// average of all input channels (so a stereo microphone loses nothing and does not clip);
// mono input is copied to every output channel; otherwise output channel c takes input
// channel c, or the average when the input has fewer channels.
std::vector<float> AudioConverter::toOutputChannels(const AudioBuffer& buffer) const
{
    const std::size_t frames = buffer.frameCount();
    const int inChannels = input_.channelCount;
    const int outChannels = output_.channelCount;
    if (outChannels == 1 || inChannels == 1) {
        std::vector<float> mono = buffer.toFloatMono();
        if (outChannels == 1)
            return mono;
        std::vector<float> out(frames * static_cast<std::size_t>(outChannels));
        for (std::size_t f = 0; f < frames; ++f)
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(f * outChannels), outChannels, mono[f]);
        return out;
    }
    const auto floats = buffer.floatSamples();
    const auto ints = buffer.int16Samples();
    auto sampleAt = [&](std::size_t frame, int channel) -> float {
        const std::size_t index = input_.interleaved ? frame * static_cast<std::size_t>(inChannels) + channel
                                                     : static_cast<std::size_t>(channel) * frames + frame;
        return !floats.empty() ? floats[index] : static_cast<float>(ints[index]) / 32768.0f;
    };
    std::vector<float> mono;
    if (outChannels > inChannels)
        mono = buffer.toFloatMono();
    std::vector<float> out(frames * static_cast<std::size_t>(outChannels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < outChannels; ++c)
            out[f * outChannels + c] = c < inChannels ? sampleAt(f, c) : mono[f];
    return out;
}

AudioBuffer AudioConverter::makeOutput(std::vector<float> interleaved) const
{
    const std::size_t channels = static_cast<std::size_t>(output_.channelCount);
    const std::size_t frames = interleaved.size() / channels;
    if (!output_.interleaved && channels > 1) {
        std::vector<float> planar(interleaved.size());
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c)
                planar[c * frames + f] = interleaved[f * channels + c];
        interleaved.swap(planar);
    }
    if (output_.sampleType == SampleType::Int16) {
        std::vector<std::int16_t> ints(interleaved.size());
        std::transform(interleaved.begin(), interleaved.end(), ints.begin(), [](float s) {
            return static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        });
        return AudioBuffer::fromInt16(output_, std::move(ints));
    }
    return AudioBuffer::fromFloat(output_, std::move(interleaved));
}

std::optional<AudioBuffer> AudioConverter::convert(const AudioBuffer& buffer, QString* error)
{
    if (!(buffer.format() == input_)) {
        if (error)
            *error = QStringLiteral("buffer format does not match the converter's input format");
        return std::nullopt;
    }
    const auto capacity = outputCapacity(input_.sampleRate, output_.sampleRate, buffer.frameCount());
    if (!capacity) {
        if (error)
            *error = QStringLiteral("output capacity out of range");
        return std::nullopt;
    }
    std::vector<float> samples = toOutputChannels(buffer);
    if (!resampler_)
        return makeOutput(std::move(samples));

    const std::size_t channels = static_cast<std::size_t>(output_.channelCount);
    auto& unconsumed = resampler_->unconsumed;
    if (!unconsumed.empty()) {
        unconsumed.insert(unconsumed.end(), samples.begin(), samples.end());
        samples.swap(unconsumed);
        unconsumed.clear();
    }
    std::vector<float> out;
    if (!resample(samples.data(), samples.size() / channels, *capacity, out, error))
        return std::nullopt;
    return makeOutput(std::move(out));
}

bool AudioConverter::resample(const float* in, std::size_t frames, std::size_t capacity, std::vector<float>& out,
                              QString* error)
{
    const std::size_t channels = static_cast<std::size_t>(output_.channelCount);
    if (capacity == 0) {
        // Too little input for one output frame (a sound server may hand over a frame or two):
        // it waits for the next buffer. libsoxr is never given a null output buffer.
        if (in && frames > 0)
            resampler_->unconsumed.assign(in, in + frames * channels);
        return true;
    }
    const std::size_t start = out.size();
    out.resize(start + capacity * channels);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    soxr_error_t soxrError =
        soxr_process(resampler_->handle, in, frames, &consumed, out.data() + start, capacity, &produced);
    if (soxrError) {
        if (error)
            *error = QString::fromUtf8(soxrError);
        return false;
    }
    if (in && consumed < frames)
        resampler_->unconsumed.assign(in + consumed * channels, in + frames * channels);
    out.resize(start + produced * channels);
    return true;
}

std::optional<AudioBuffer> AudioConverter::drain(QString* error)
{
    std::vector<float> all;
    if (!resampler_)
        return makeOutput(std::move(all));
    const std::size_t channels = static_cast<std::size_t>(output_.channelCount);
    std::vector<float> pending;
    pending.swap(resampler_->unconsumed);
    if (!pending.empty()) {
        const std::size_t frames = pending.size() / channels;
        const std::size_t capacity = outputCapacity(input_.sampleRate, output_.sampleRate, frames).value_or(0) + 1;
        if (!resample(pending.data(), frames, capacity, all, error))
            return std::nullopt;
        if (!resampler_->unconsumed.empty()) {
            // Should not happen with room for the whole pending input; keep the stream sound.
            resampler_->unconsumed.clear();
        }
    }
    constexpr std::size_t chunk = 4096;
    for (;;) {
        const std::size_t before = all.size();
        if (!resample(nullptr, 0, chunk, all, error))
            return std::nullopt;
        if (all.size() == before)
            break;
    }
    return makeOutput(std::move(all));
}

void AudioConverter::reset()
{
    if (!resampler_)
        return;
    soxr_clear(resampler_->handle);
    resampler_->unconsumed.clear();
}

}  // namespace murmo
