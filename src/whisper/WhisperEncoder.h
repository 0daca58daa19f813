#pragma once

#include "whisper/Compute.h"
#include "whisper/WhisperModel.h"

#include <atomic>
#include <vector>

namespace murmo::whisper {

// The audio encoder: a 30 s window of log-mel frames to one state vector per 20 ms.
class WhisperEncoder {
public:
    WhisperEncoder(const WhisperModel& model, ThreadPool& pool);

    // Frames the encoder takes per window (3000 for every released model).
    int inputFrames() const { return 2 * model_.hparams.nAudioCtx; }

    // mel: [nMels][inputFrames()]; out: [nAudioCtx][nAudioState]. With `convStem`, also the
    // output of the convolutions before the positional embedding is added.
    // False when `cancel` was seen set: it is looked at before each half of every block, so a
    // decode that is no longer wanted frees the threads within half a block's time.
    bool encode(const float* mel, std::vector<float>& out, std::vector<float>* convStem = nullptr,
                const std::atomic<bool>* cancel = nullptr);

private:
    const WhisperModel& model_;
    ThreadPool& pool_;
    Scratch scratch_;
    std::vector<float> columns_, conv1_, normed_, q_, k_, v_, attended_, hidden_;
    std::vector<float> widened_;  // the f16 matrix of the current product, in f32
};

}  // namespace murmo::whisper
