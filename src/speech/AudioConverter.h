#pragma once

#include "core/AudioBuffer.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {

// Streaming conversion of PCM buffers from one format to another: sample rate (libsoxr),
// channel count and sample type. The resampler keeps its filter state between buffers, so a
// stream converted buffer by buffer sounds the same as converted whole; reset() forgets that
// state before an unrelated stream. Not thread-safe: one converter belongs to one queue.
class AudioConverter {
public:
    // A converter between the two formats, or nothing when either format is unusable.
    static std::unique_ptr<AudioConverter> create(const AudioFormat& input, const AudioFormat& output,
                                                  QString* error = nullptr);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AudioFormat& inputFormat() const { return input_; }
    const AudioFormat& outputFormat() const { return output_; }

    // Frames one buffer of `frames` input frames may give: output rate / input rate x frames,
    // truncated. Nothing when that is not a finite count that fits 32 bits.
    static std::optional<std::uint32_t> outputCapacity(double inputRate, double outputRate, std::size_t frames);

    // Converts the next buffer of the stream (which must have the input format). The result
    // holds at most outputCapacity() frames; what the resampler still withholds (its filter
    // delay) comes out with later buffers or drain(). Nothing, with `error` set, on failure.
    std::optional<AudioBuffer> convert(const AudioBuffer& buffer, QString* error = nullptr);
    // Ends the stream: returns what the resampler still holds (may be empty). Call reset()
    // before converting again.
    std::optional<AudioBuffer> drain(QString* error = nullptr);
    // Forgets the stream so far (filter state and withheld samples).
    void reset();

private:
    AudioConverter(const AudioFormat& input, const AudioFormat& output);
    bool open(QString* error);
    std::vector<float> toOutputChannels(const AudioBuffer& buffer) const;
    AudioBuffer makeOutput(std::vector<float> interleaved) const;
    // Runs the resampler on `frames` interleaved input frames (none ends the stream), appending at
    // most `capacity` frames to `out`.
    bool resample(const float* in, std::size_t frames, std::size_t capacity, std::vector<float>& out, QString* error);

    AudioFormat input_;
    AudioFormat output_;
    struct Resampler;
    std::unique_ptr<Resampler> resampler_;  // absent when the rates are equal
};

}  // namespace murmo
