// murmo-audio-conversion-bench: what converting capture buffers for the Whisper engine costs.
// Streams one minute of audio in 20 ms capture buffers through AudioConverter, for the capture
// rates microphones commonly use, and prints the time per second of audio and the real-time
// factor (audio time / conversion time).

#include "speech/AudioConverter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace murmo;

int main()
{
    constexpr double seconds = 60.0;
    const AudioFormat target = AudioFormat::floatMono(16000);
    for (double rate : {48000.0, 44100.0, 22050.0}) {
        const auto frames = static_cast<std::size_t>(rate * 0.02);
        const auto total = static_cast<std::size_t>(rate * seconds);
        std::vector<AudioBuffer> buffers;
        for (std::size_t start = 0; start < total; start += frames) {
            std::vector<float> samples(frames);
            for (std::size_t i = 0; i < frames; ++i)
                samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * double(start + i) / rate));
            buffers.push_back(AudioBuffer::fromFloat(AudioFormat::floatMono(rate), std::move(samples)));
        }
        auto converter = AudioConverter::create(AudioFormat::floatMono(rate), target);
        std::size_t out = 0;
        const auto began = std::chrono::steady_clock::now();
        for (const auto& buffer : buffers)
            out += converter->convert(buffer)->frameCount();
        out += converter->drain()->frameCount();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const int khz = static_cast<int>(std::lround(rate / 1000.0));
        std::printf("convert_%dk_to_16k_us_per_audio_second: %.1f\n", khz, elapsed * 1e6 / seconds);
        std::printf("convert_%dk_to_16k_realtime_factor: %.0f\n", khz, seconds / elapsed);
        std::printf("convert_%dk_to_16k_frames_lost: %lld\n", khz,
                    static_cast<long long>(std::llround(seconds * 16000)) - static_cast<long long>(out));
    }
    return 0;
}
