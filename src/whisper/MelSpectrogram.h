#pragma once

#include "whisper/ThreadPool.h"

#include <vector>

namespace murmo::whisper {

constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
constexpr int kHopLength = 160;
constexpr int kChunkSamples = 30 * kSampleRate;

// Log-mel spectrogram of a whole recording, normalised as the models expect: log10 power,
// clamped to 8 below the recording's maximum, then (v + 4) / 4. The recording is followed by
// 30 s of silence, so every window of 3000 frames that starts on real audio is complete.
struct MelSpectrogram {
    int nMels = 0;
    int nFrames = 0;       // all frames, including the trailing silence
    int nAudioFrames = 0;  // frames that hold recorded audio
    std::vector<float> data;  // [nMels][nFrames]

    // Frames [start, start + count) as [nMels][count]; frames past the end read as silence.
    std::vector<float> window(int start, int count) const;
    // The same into `out`, whose memory is reused.
    void window(int start, int count, std::vector<float>& out) const;
};

// Samples that are not finite (NaN, infinity) count as silence.
MelSpectrogram computeLogMel(ThreadPool& pool, const float* samples, std::size_t n,
                             const std::vector<float>& filters, int nMels, int filterBins);
// The same into `mel`, reusing its memory and that of `padded` (the samples with the reflected
// start): a transcription after the first allocates nothing here unless it is longer.
void computeLogMel(ThreadPool& pool, const float* samples, std::size_t n,
                   const std::vector<float>& filters, int nMels, int filterBins,
                   MelSpectrogram& mel, std::vector<float>& padded);

}  // namespace murmo::whisper
