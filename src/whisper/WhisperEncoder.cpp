#include "whisper/WhisperEncoder.h"

#include <algorithm>

namespace murmo::whisper {

WhisperEncoder::WhisperEncoder(const WhisperModel& model, ThreadPool& pool)
    : model_(model), pool_(pool), scratch_(pool.size())
{
}

bool WhisperEncoder::encode(const float* mel, std::vector<float>& out,
                            std::vector<float>* convStem, const std::atomic<bool>* cancel)
{
    const auto& hp = model_.hparams;
    const int frames = inputFrames();
    const int ctx = hp.nAudioCtx;
    const int d = hp.nAudioState;
    const int mels = hp.nMels;
    const std::size_t n = static_cast<std::size_t>(ctx) * d;

    // conv1: kernel 3, stride 1, padding 1, as a product over unfolded input columns (every
    // value written below, so the memory is not cleared first).
    columns_.resize(static_cast<size_t>(frames) * mels * 3);
    pool_.parallelFor(frames, [&](int t, int) {
        float* col = columns_.data() + static_cast<std::size_t>(t) * mels * 3;
        for (int c = 0; c < mels; ++c)
            for (int k = 0; k < 3; ++k) {
                const int source = t + k - 1;
                col[c * 3 + k] = source >= 0 && source < frames
                                     ? mel[static_cast<std::size_t>(c) * frames + source]
                                     : 0.0f;
            }
    });
    conv1_.resize(static_cast<size_t>(frames) * d);
    matmulTransposed(pool_, frames, d, mels * 3, columns_.data(), mels * 3,
                     model_.conv1Weight.data(), mels * 3, conv1_.data(), d,
                     model_.conv1Bias.data());
    gelu(pool_, conv1_.data(), conv1_.size());

    // conv2: kernel 3, stride 2, padding 1.
    columns_.resize(static_cast<size_t>(ctx) * d * 3);
    pool_.parallelFor(ctx, [&](int t, int) {
        float* col = columns_.data() + static_cast<std::size_t>(t) * d * 3;
        for (int k = 0; k < 3; ++k) {
            const int source = 2 * t + k - 1;
            if (source < 0 || source >= frames) {
                for (int c = 0; c < d; ++c)
                    col[c * 3 + k] = 0.0f;
                continue;
            }
            const float* in = conv1_.data() + static_cast<std::size_t>(source) * d;
            for (int c = 0; c < d; ++c)
                col[c * 3 + k] = in[c];
        }
    });
    out.resize(n);
    matmulTransposed(pool_, ctx, d, d * 3, columns_.data(), d * 3, model_.conv2Weight.data(),
                     d * 3, out.data(), d, model_.conv2Bias.data());
    gelu(pool_, out.data(), n);
    if (convStem)
        *convStem = out;
    addInPlace(pool_, out.data(), model_.encoderPositional.data(), n);

    normed_.resize(n);
    q_.resize(n);
    k_.resize(n);
    v_.resize(n);
    attended_.resize(n);
    hidden_.resize(n * 4);
    float* x = out.data();
    for (const auto& block : model_.encoderBlocks) {
        if (cancel && cancel->load())
            return false;
        layerNorm(pool_, block.attnLn, x, ctx, d, normed_.data());
        linear(pool_, block.attn.query, normed_.data(), ctx, q_.data(), widened_);
        linear(pool_, block.attn.key, normed_.data(), ctx, k_.data(), widened_);
        linear(pool_, block.attn.value, normed_.data(), ctx, v_.data(), widened_);
        attention(pool_, scratch_, q_.data(), d, k_.data(), d, v_.data(), d, ctx, ctx,
                  hp.nAudioHead, d / hp.nAudioHead, -1, attended_.data(), d);
        linear(pool_, block.attn.out, attended_.data(), ctx, q_.data(), widened_);
        addInPlace(pool_, x, q_.data(), n);
        if (cancel && cancel->load())
            return false;

        layerNorm(pool_, block.mlpLn, x, ctx, d, normed_.data());
        linear(pool_, block.fc1, normed_.data(), ctx, hidden_.data(), widened_);
        gelu(pool_, hidden_.data(), hidden_.size());
        linear(pool_, block.fc2, hidden_.data(), ctx, q_.data(), widened_);
        addInPlace(pool_, x, q_.data(), n);
    }
    layerNorm(pool_, model_.encoderLnPost, x, ctx, d, x);
    return true;
}

}  // namespace murmo::whisper
