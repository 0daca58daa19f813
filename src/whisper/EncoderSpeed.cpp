#include "whisper/EncoderSpeed.h"

#include "whisper/Compute.h"
#include "whisper/Half.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace murmo::whisper {

namespace {

// The whole encoder against its products and attention alone (layer norms, GELU, additions,
// the softmax): encode_cpu_ms of murmo-whisper-bench --threads 1 on tiny, base and small was
// 0.94 to 1.11 times the products alone.
constexpr double kElementwiseOverhead = 1.1;

}  // namespace

double encoderFlops(const HyperParameters& hp)
{
    const double ctx = hp.nAudioCtx;
    const double d = hp.nAudioState;
    const double frames = 2.0 * ctx;
    // Per layer: q, k, v and out (4 of d x d), the MLP (2 of d x 4d), scores and weighted sum.
    const double layer = 24.0 * ctx * d * d + 4.0 * ctx * ctx * d;
    const double convolutions = 2.0 * frames * hp.nMels * 3.0 * d + 2.0 * ctx * d * 3.0 * d;
    return hp.nAudioLayer * layer + convolutions;
}

double measureEncoderRate(int threads)
{
    useSingleThreadedBlas();
    ThreadPool pool(std::max(1, threads));
    constexpr int ctx = 1500, d = 512, heads = 8;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(ctx) * d);
    for (float& v : x)
        v = uniform(random);
    // The MLP's first product, with f16 weights as the models have them.
    std::vector<std::uint16_t> weights(static_cast<std::size_t>(4) * d * d);
    for (auto& w : weights)
        w = floatToHalf(uniform(random) * 0.05f);
    LinearWeights fc;
    fc.in = d;
    fc.out = 4 * d;
    fc.weightHalf = {weights.data(), weights.size()};
    std::vector<float> hidden(static_cast<std::size_t>(ctx) * 4 * d), attended(x.size()), widened;
    Scratch scratch(pool.size());

    const double flops = 2.0 * ctx * d * 4.0 * d + 4.0 * ctx * ctx * d;
    double best = 0.0;
    for (int run = 0; run < 3; ++run) {  // the first run also warms the threads and caches up
        const auto start = std::chrono::steady_clock::now();
        linear(pool, fc, x.data(), ctx, hidden.data(), widened);
        attention(pool, scratch, x.data(), d, x.data(), d, x.data(), d, ctx, ctx, heads, d / heads, -1,
                  attended.data(), d);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (run > 0 && seconds > 0.0)
            best = std::max(best, flops / seconds);
    }
    return best / kElementwiseOverhead;
}

double estimatedEncodeSeconds(const HyperParameters& hp, double rate)
{
    return rate > 0.0 ? encoderFlops(hp) / rate : 0.0;
}

}  // namespace murmo::whisper
