#include "platform/speech/Pcm16kConverter.h"

#include "platform/speech/SpeechPlatformTexts.h"

#include <soxr.h>

#include <cmath>

namespace murmo::speechplatform {

namespace {

constexpr double targetRate = 16000.0;

std::int16_t toInt16(float sample)
{
    // Inverse of the int16 → float scaling (x / 32768), so 16-bit audio passes unchanged.
    const float scaled = std::nearbyint(sample * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

struct Pcm16kConverter::Resampler {
    soxr_t handle = nullptr;
    ~Resampler()
    {
        if (handle)
            soxr_delete(handle);
    }
};

Pcm16kConverter::Pcm16kConverter() = default;
Pcm16kConverter::~Pcm16kConverter() = default;

bool Pcm16kConverter::convert(const AudioBuffer& buffer, std::vector<std::int16_t>& out, QString* error)
{
    const AudioFormat& format = buffer.format();
    if (!format.isValid() || buffer.isEmpty())
        return true;

    if (format.sampleRate != sourceRate_) {
        // A new source rate: what the old resampler still holds belongs to the old audio.
        if (resampler_)
            flush(out);
        resampler_.reset();
        sourceRate_ = format.sampleRate;
    }

    if (format.sampleRate == targetRate) {
        if (format.channelCount == 1 && format.sampleType == SampleType::Int16) {
            const auto samples = buffer.int16Samples();
            out.insert(out.end(), samples.begin(), samples.end());
        } else {
            for (float sample : buffer.toFloatMono())
                out.push_back(toInt16(sample));
        }
        return true;
    }

    if (!resampler_) {
        auto resampler = std::make_unique<Resampler>();
        soxr_error_t failure = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler->handle = soxr_create(format.sampleRate, targetRate, 1, &failure, &io, &quality, nullptr);
        if (failure || !resampler->handle) {
            if (error)
                *error = speech_platform_texts::rateCannotConvert(format.sampleRate);
            return false;
        }
        resampler_ = std::move(resampler);
    }

    const std::vector<float> mono = buffer.toFloatMono();
    std::vector<float> converted(static_cast<std::size_t>(std::ceil(mono.size() * targetRate / format.sampleRate)) + 64);
    std::size_t used = 0;
    std::size_t produced = 0;
    const soxr_error_t failure =
        soxr_process(resampler_->handle, mono.data(), mono.size(), &used, converted.data(), converted.size(), &produced);
    if (failure) {
        if (error)
            *error = speech_platform_texts::conversionFailed(QString::fromUtf8(failure));
        return false;
    }
    for (std::size_t i = 0; i < produced; ++i)
        out.push_back(toInt16(converted[i]));
    return true;
}

void Pcm16kConverter::flush(std::vector<std::int16_t>& out)
{
    if (!resampler_)
        return;
    std::vector<float> tail(4096);
    for (;;) {
        std::size_t produced = 0;
        if (soxr_process(resampler_->handle, nullptr, 0, nullptr, tail.data(), tail.size(), &produced) || produced == 0)
            break;
        for (std::size_t i = 0; i < produced; ++i)
            out.push_back(toInt16(tail[i]));
    }
    resampler_.reset();
    sourceRate_ = 0.0;
}

}  // namespace murmo::speechplatform
