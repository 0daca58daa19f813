#include "whisper/WhisperDecoder.h"

#include "whisper/Kernels.h"

#include <algorithm>

namespace murmo::whisper {

WhisperDecoder::WhisperDecoder(const WhisperModel& model, ThreadPool& pool)
    : model_(model), pool_(pool), scratch_(pool.size())
{
    const auto& hp = model.hparams;
    const auto layers = static_cast<size_t>(hp.nTextLayer);
    crossK_.resize(layers);
    crossV_.resize(layers);
    layerCacheSize_ = static_cast<size_t>(hp.nTextCtx) * static_cast<size_t>(hp.nTextState);
    selfCache_ = std::make_unique_for_overwrite<float[]>(2 * layers * layerCacheSize_);
}

void WhisperDecoder::setAudio(const float* encoderOut)
{
    const auto& hp = model_.hparams;
    for (size_t l = 0; l < model_.decoderBlocks.size(); ++l) {
        const auto& block = model_.decoderBlocks[l];
        const std::size_t size = static_cast<size_t>(hp.nAudioCtx) * hp.nTextState;
        crossScratch_.resize(size);
        crossK_[l].resize(size);
        crossV_[l].resize(size);
        linear(pool_, block.cross.key, encoderOut, hp.nAudioCtx, crossScratch_.data(), widened_);
        // Keys transposed per head ([head][channel][key]) for the scoring kernel.
        const int ctx = hp.nAudioCtx;
        const int d = hp.nTextState;
        std::uint16_t* kT = crossK_[l].data();
        const float* k = crossScratch_.data();
        pool_.parallelFor(d, [&](int c, int thread) {
            float* column = scratch_.get(thread, static_cast<size_t>(ctx));
            for (int j = 0; j < ctx; ++j)
                column[j] = k[static_cast<std::size_t>(j) * d + c];
            narrowToF16(column, kT + static_cast<std::size_t>(c) * ctx, static_cast<size_t>(ctx));
        });
        linear(pool_, block.cross.value, encoderOut, hp.nAudioCtx, crossScratch_.data(), widened_);
        narrowToF16(crossScratch_.data(), crossV_[l].data(), size);
    }
}

bool WhisperDecoder::forward(const int* tokens, int n, int position)
{
    const auto& hp = model_.hparams;
    const int d = hp.nTextState;
    if (n <= 0 || position < 0 || position + n > hp.nTextCtx)
        return false;
    for (int i = 0; i < n; ++i)
        if (tokens[i] < 0 || tokens[i] >= hp.nVocab)
            return false;
    const std::size_t size = static_cast<std::size_t>(n) * d;
    x_.resize(size);
    normed_.resize(size);
    q_.resize(size);
    attended_.resize(size);
    projected_.resize(size);
    hidden_.resize(size * 4);
    for (int i = 0; i < n; ++i) {
        const std::size_t row = static_cast<std::size_t>(tokens[i]) * d;
        const float* p = model_.decoderPositional.data() + static_cast<std::size_t>(position + i) * d;
        float* x = x_.data() + static_cast<std::size_t>(i) * d;
        if (!model_.tokenEmbeddingHalf.empty())
            widenF16(model_.tokenEmbeddingHalf.data() + row, x, d);
        else
            std::copy_n(model_.tokenEmbedding.data() + row, d, x);
        for (int c = 0; c < d; ++c)
            x[c] += p[c];
    }
    const int heads = hp.nTextHead;
    const int headDim = d / heads;
    for (size_t l = 0; l < model_.decoderBlocks.size(); ++l) {
        const auto& block = model_.decoderBlocks[l];
        float* keys = selfCache_.get() + 2 * l * layerCacheSize_;
        float* values = keys + layerCacheSize_;

        layerNorm(pool_, block.attnLn, x_.data(), n, d, normed_.data());
        decoderLinear(pool_, block.attn.query, normed_.data(), n, q_.data());
        decoderLinear(pool_, block.attn.key, normed_.data(), n, keys + static_cast<std::size_t>(position) * d);
        decoderLinear(pool_, block.attn.value, normed_.data(), n,
               values + static_cast<std::size_t>(position) * d);
        decoderAttention(pool_, scratch_, q_.data(), d, keys, nullptr, d, values, nullptr, d, n,
                         position + n, heads, headDim, position, attended_.data(), d);
        decoderLinear(pool_, block.attn.out, attended_.data(), n, projected_.data());
        addInPlace(pool_, x_.data(), projected_.data(), size);

        layerNorm(pool_, block.crossLn, x_.data(), n, d, normed_.data());
        decoderLinear(pool_, block.cross.query, normed_.data(), n, q_.data());
        decoderAttention(pool_, scratch_, q_.data(), d, nullptr, crossK_[l].data(), d, nullptr,
                         crossV_[l].data(), d, n, hp.nAudioCtx, heads, headDim, -1,
                         attended_.data(), d);
        decoderLinear(pool_, block.cross.out, attended_.data(), n, projected_.data());
        addInPlace(pool_, x_.data(), projected_.data(), size);

        layerNorm(pool_, block.mlpLn, x_.data(), n, d, normed_.data());
        decoderLinear(pool_, block.fc1, normed_.data(), n, hidden_.data());
        gelu(pool_, hidden_.data(), hidden_.size());
        decoderLinear(pool_, block.fc2, hidden_.data(), n, projected_.data());
        addInPlace(pool_, x_.data(), projected_.data(), size);
    }
    layerNorm(pool_, model_.decoderLn, x_.data(), n, d, normed_.data());
    rows_ = n;
    return true;
}

void WhisperDecoder::logits(int row, float* out)
{
    const int d = model_.hparams.nTextState;
    row = std::clamp(row, 0, rows_ - 1);
    const float* h = normed_.data() + static_cast<std::size_t>(row) * d;
    rowDots(pool_, model_.tokenEmbedding.data(), model_.tokenEmbeddingHalf.empty() ? nullptr : model_.tokenEmbeddingHalf.data(),
            model_.hparams.nVocab, d, h, 1, out, model_.hparams.nVocab);
}

}  // namespace murmo::whisper
