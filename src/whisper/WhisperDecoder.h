#pragma once

#include "whisper/Compute.h"
#include "whisper/WhisperModel.h"

#include <memory>
#include <vector>

namespace murmo::whisper {

// The text decoder with a self-attention key/value cache. The cross-attention keys and values
// depend only on the audio, so they are computed once per window by setAudio().
class WhisperDecoder {
public:
    WhisperDecoder(const WhisperModel& model, ThreadPool& pool);

    // encoderOut: [nAudioCtx][nAudioState] of the window being decoded.
    void setAudio(const float* encoderOut);

    // Feeds tokens at positions [position, position + n); positions before `position` must
    // have been fed since the last setAudio (they are in the cache). Returns false for tokens
    // or positions outside the model.
    bool forward(const int* tokens, int n, int position);
    // The logits ([nVocab]) of row `row` (0-based, < n) of the last forward().
    void logits(int row, float* out);

    int contextSize() const { return model_.hparams.nTextCtx; }

private:
    const WhisperModel& model_;
    ThreadPool& pool_;
    Scratch scratch_;
    // Cross-attention keys and values are kept f16: they are read in full for every token.
    std::vector<std::vector<std::uint16_t>> crossK_, crossV_;
    // Self-attention keys and values of every layer, [nTextCtx][nTextState] each. Left as
    // allocated: a position is written before it is read, and a dictation reaches a few dozen
    // of the context's positions, so only the pages of those are ever touched (filling the whole
    // cache up front made up most of the load).
    std::unique_ptr<float[]> selfCache_;
    std::size_t layerCacheSize_ = 0;
    std::vector<float> crossScratch_;
    std::vector<float> widened_;  // the f16 matrix of the current product, in f32
    int rows_ = 0;
    std::vector<float> x_, normed_, q_, attended_, projected_, hidden_;
};

}  // namespace murmo::whisper
