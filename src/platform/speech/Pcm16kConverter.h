#pragma once

#include "core/AudioBuffer.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace murmo::speechplatform {

// Turns buffers of any rate, layout and sample type into the recognizer's 16 kHz mono int16,
// streaming: the resampler keeps its state between buffers and is rebuilt only when the
// source rate changes. Channels are averaged. Audio already at 16 kHz is not resampled.
class Pcm16kConverter {
public:
    Pcm16kConverter();
    ~Pcm16kConverter();
    Pcm16kConverter(const Pcm16kConverter&) = delete;
    Pcm16kConverter& operator=(const Pcm16kConverter&) = delete;

    // Appends the converted samples to `out`; false (with a reason) when the resampler failed.
    bool convert(const AudioBuffer& buffer, std::vector<std::int16_t>& out, QString* error = nullptr);
    // The resampler's delayed tail, at the end of the audio.
    void flush(std::vector<std::int16_t>& out);

private:
    struct Resampler;
    std::unique_ptr<Resampler> resampler_;
    double sourceRate_ = 0.0;
};

}  // namespace murmo::speechplatform
