#include "whisper/Compute.h"

#include "whisper/Kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace murmo::whisper {

namespace {

// Elementwise loops go in slices of this many values per task.
constexpr std::size_t kElementSlice = 16384;

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

void matmulTransposed(ThreadPool& pool, int M, int N, int K, const float* A, int lda,
                      const float* B, int ldb, float* C, int ldc, const float* bias)
{
    if (M <= 0 || N <= 0)
        return;
    useSingleThreadedBlas();
    const int threads = pool.size();
    auto addBias = [&](int r0, int r1, int c0, int c1) {
        if (!bias)
            return;
        for (int r = r0; r < r1; ++r) {
            float* row = C + static_cast<std::size_t>(r) * ldc;
            for (int c = c0; c < c1; ++c)
                row[c] += bias[c];
        }
    };
    if (M >= 32 * threads) {
        // Many rows (encoder): each thread takes a band of rows.
        const int band = ceilDiv(M, threads);
        const int tasks = ceilDiv(M, band);
        pool.parallelFor(tasks, [&](int t, int) {
            const int r0 = t * band;
            const int rows = std::min(band, M - r0);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, N, K, 1.0f,
                        A + static_cast<std::size_t>(r0) * lda, lda, B, ldb, 0.0f,
                        C + static_cast<std::size_t>(r0) * ldc, ldc);
            addBias(r0, r0 + rows, 0, N);
        });
        return;
    }
    // Few rows (decoder): each thread takes a slice of the weight rows.
    const int slice = std::max(16, ceilDiv(ceilDiv(N, threads), 16) * 16);
    const int tasks = ceilDiv(N, slice);
    pool.parallelFor(tasks, [&](int t, int) {
        const int c0 = t * slice;
        const int cols = std::min(slice, N - c0);
        const float* Bs = B + static_cast<std::size_t>(c0) * ldb;
        if (M == 1) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, cols, K, 1.0f, Bs, ldb, A, 1, 0.0f, C + c0,
                        1);
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, cols, K, 1.0f, A, lda, Bs,
                        ldb, 0.0f, C + c0, ldc);
        }
        addBias(0, M, c0, c0 + cols);
    });
}

void linear(ThreadPool& pool, const LinearWeights& w, const float* x, int rows, float* y,
            std::vector<float>& widened)
{
    const float* bias = w.bias.empty() ? nullptr : w.bias.data();
    const float* weight = w.weight.data();
    if (!w.weightHalf.empty()) {
        // A whole matrix widened costs a few percent of one product with it and leaves the
        // products exactly as they are with f32 weights.
        const std::size_t count = static_cast<std::size_t>(w.out) * w.in;
        if (widened.size() < count)
            widened.resize(count);
        const int rowsPerTask = std::max(1, ceilDiv(w.out, 4 * pool.size()));
        pool.parallelFor(ceilDiv(w.out, rowsPerTask), [&](int t, int) {
            const int r1 = std::min(w.out, (t + 1) * rowsPerTask);
            for (int r = t * rowsPerTask; r < r1; ++r)
                widenF16(w.weightHalf.data() + static_cast<std::size_t>(r) * w.in,
                         widened.data() + static_cast<std::size_t>(r) * w.in, w.in);
        });
        weight = widened.data();
    }
    matmulTransposed(pool, rows, w.out, w.in, x, w.in, weight, w.in, y, w.out, bias);
}

void layerNorm(ThreadPool& pool, const LayerNormWeights& w, const float* x, int rows, int d,
               float* y)
{
    const int band = std::max(1, ceilDiv(rows, pool.size() * 4));
    pool.parallelFor(ceilDiv(rows, band), [&](int t, int) {
        const int r1 = std::min(rows, (t + 1) * band);
        for (int r = t * band; r < r1; ++r) {
            const float* in = x + static_cast<std::size_t>(r) * d;
            float* out = y + static_cast<std::size_t>(r) * d;
            double mean = 0.0, var = 0.0;
            meanAndVariance(in, d, mean, var);
            const float inv = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
            const float m = static_cast<float>(mean);
            for (int i = 0; i < d; ++i)
                out[i] = (in[i] - m) * inv * w.weight[static_cast<std::size_t>(i)] +
                         w.bias[static_cast<std::size_t>(i)];
        }
    });
}

void gelu(ThreadPool& pool, float* x, std::size_t n)
{
    const int tasks = static_cast<int>((n + kElementSlice - 1) / kElementSlice);
    pool.parallelFor(tasks, [&](int t, int) {
        const std::size_t i1 = std::min(n, (static_cast<std::size_t>(t) + 1) * kElementSlice);
        const std::size_t i0 = static_cast<std::size_t>(t) * kElementSlice;
        geluInPlace(x + i0, static_cast<int>(i1 - i0));
    });
}

void softmaxRow(float* x, int n)
{
    const float sum = expShiftedSum(x, n, maxF32(x, n));
    scaleInPlace(x, n, 1.0f / sum);
}

void addInPlace(ThreadPool& pool, float* x, const float* y, std::size_t n)
{
    const int tasks = static_cast<int>((n + kElementSlice - 1) / kElementSlice);
    pool.parallelFor(tasks, [&](int t, int) {
        const std::size_t i1 = std::min(n, (static_cast<std::size_t>(t) + 1) * kElementSlice);
        for (std::size_t i = static_cast<std::size_t>(t) * kElementSlice; i < i1; ++i)
            x[i] += y[i];
    });
}

}  // namespace murmo::whisper

namespace murmo::whisper {

void attention(ThreadPool& pool, Scratch& scratch, const float* q, int ldq, const float* k,
               int ldk, const float* v, int ldv, int nq, int nk, int heads, int headDim,
               int causalBase, float* out, int ldo)
{
    useSingleThreadedBlas();
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    constexpr int kQueryBlock = 64;
    const int blocks = (nq + kQueryBlock - 1) / kQueryBlock;
    pool.parallelFor(heads * blocks, [&](int task, int thread) {
        const int head = task / blocks;
        const int q0 = (task % blocks) * kQueryBlock;
        const int rows = std::min(kQueryBlock, nq - q0);
        const int offset = head * headDim;
        float* scores = scratch.get(thread, static_cast<std::size_t>(rows) * (nk + 1));
        float* inverseSums = scores + static_cast<std::size_t>(rows) * nk;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, nk, headDim, scale,
                    q + static_cast<std::size_t>(q0) * ldq + offset, ldq, k + offset, ldk, 0.0f,
                    scores, nk);
        // Unnormalised weights: each output row is divided by its sum afterwards, headDim
        // values instead of nk.
        for (int r = 0; r < rows; ++r) {
            float* row = scores + static_cast<std::size_t>(r) * nk;
            int visible = nk;
            if (causalBase >= 0)
                visible = std::min(nk, causalBase + q0 + r + 1);
            inverseSums[r] = 1.0f / expShiftedSum(row, visible, maxF32(row, visible));
            std::fill(row + visible, row + nk, 0.0f);
        }
        float* o = out + static_cast<std::size_t>(q0) * ldo + offset;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, headDim, nk, 1.0f, scores,
                    nk, v + offset, ldv, 0.0f, o, ldo);
        for (int r = 0; r < rows; ++r)
            scaleInPlace(o + static_cast<std::size_t>(r) * ldo, headDim, inverseSums[r]);
    });
}

}  // namespace murmo::whisper

#include "whisper/Kernels.h"

namespace murmo::whisper {

void rowDots(ThreadPool& pool, const float* wF32, const std::uint16_t* wF16, int out, int in,
             const float* x, int rows, float* y, int ldy, const float* bias)
{
    // Slices of 64 outputs balance well and keep a slice's weights in cache for all rows.
    // A product this small costs less than waking the other threads.
    const bool tiny = static_cast<std::size_t>(out) * in * rows < 32768;
    const int slice = tiny ? out : std::clamp((out / (4 * pool.size())) / 16 * 16, 16, 64);
    const int tasks = (out + slice - 1) / slice;
    pool.parallelFor(tasks, [&](int t, int) {
        const int o1 = std::min(out, (t + 1) * slice);
        for (int o = t * slice; o < o1; ++o) {
            const std::size_t offset = static_cast<std::size_t>(o) * in;
            const float b = bias ? bias[o] : 0.0f;
            for (int r = 0; r < rows; ++r) {
                const float* xr = x + static_cast<std::size_t>(r) * in;
                const float dot = wF16 ? dotF16(wF16 + offset, xr, in) : dotF32(wF32 + offset, xr, in);
                y[static_cast<std::size_t>(r) * ldy + o] = dot + b;
            }
        }
    });
}

void decoderLinear(ThreadPool& pool, const LinearWeights& w, const float* x, int rows, float* y)
{
    const float* bias = w.bias.empty() ? nullptr : w.bias.data();
    if (!w.weightHalf.empty()) {
        rowDots(pool, nullptr, w.weightHalf.data(), w.out, w.in, x, rows, y, w.out, bias);
    } else if (rows < 16) {
        rowDots(pool, w.weight.data(), nullptr, w.out, w.in, x, rows, y, w.out, bias);
    } else {
        matmulTransposed(pool, rows, w.out, w.in, x, w.in, w.weight.data(), w.in, y, w.out, bias);
    }
}

}  // namespace murmo::whisper

namespace murmo::whisper {

namespace {

// Cross-attention of a decoding step with the keys of each head split into chunks, so a few
// heads still keep every thread busy: each chunk yields its maximum, its sum of exponentials
// and its unnormalised weighted values, which are then merged exactly.
void crossAttentionSplit(ThreadPool& pool, Scratch& scratch, const float* q, int ldq,
                         const std::uint16_t* kT, const std::uint16_t* v, int ldv, int nq, int nk,
                         int heads, int headDim, float scale, float* out, int ldo)
{
    // Enough chunks for two tasks per thread, in whole blocks of 64 keys.
    const int wanted = (2 * pool.size() + heads * nq - 1) / (heads * nq);
    const int kChunk = std::max(64, ((nk + wanted - 1) / wanted + 63) / 64 * 64);
    const int chunks = (nk + kChunk - 1) / kChunk;
    const std::size_t stride = static_cast<std::size_t>(headDim) + 2;  // max, sum, values
    float* partial = scratch.shared(static_cast<std::size_t>(heads) * nq * chunks * stride);
    pool.parallelFor(heads * nq * chunks, [&](int task, int thread) {
        const int chunk = task % chunks;
        const int head = (task / chunks) % heads;
        const int r = task / (chunks * heads);
        const int offset = head * headDim;
        const int j0 = chunk * kChunk;
        const int count = std::min(kChunk, nk - j0);
        float* scores = scratch.get(thread, static_cast<std::size_t>(nk));
        const float* qr = q + static_cast<std::size_t>(r) * ldq + offset;
        // Keys are stored transposed per head: row c of head h holds all nk keys.
        const std::uint16_t* headKeys = kT + static_cast<std::size_t>(offset) * nk;
        for (int j = 0; j < count; ++j)
            scores[j] = 0.0f;
        attentionScoresTransposedF16Strided(qr, headKeys + j0, nk, headDim, count, scale, scores);
        float maxValue = scores[0];
        for (int j = 1; j < count; ++j)
            maxValue = std::max(maxValue, scores[j]);
        float* slot = partial + static_cast<std::size_t>(task) * stride;
        slot[0] = maxValue;
        slot[1] = expShiftedSum(scores, count, maxValue);
        attentionWeightedSum(scores, nullptr, v + static_cast<std::size_t>(j0) * ldv + offset, ldv,
                             headDim, count, slot + 2);
    });
    for (int r = 0; r < nq; ++r)
        for (int head = 0; head < heads; ++head) {
            const float* first = partial +
                                 static_cast<std::size_t>((r * heads + head) * chunks) * stride;
            float maxValue = first[0];
            for (int c = 1; c < chunks; ++c)
                maxValue = std::max(maxValue, first[static_cast<std::size_t>(c) * stride]);
            float* o = out + static_cast<std::size_t>(r) * ldo + head * headDim;
            std::fill(o, o + headDim, 0.0f);
            float total = 0.0f;
            for (int c = 0; c < chunks; ++c) {
                const float* slot = first + static_cast<std::size_t>(c) * stride;
                const float weight = std::exp(slot[0] - maxValue);
                total += weight * slot[1];
                axpy(weight, slot + 2, o, headDim);
            }
            const float inv = 1.0f / total;
            for (int c = 0; c < headDim; ++c)
                o[c] *= inv;
        }
}

}  // namespace

void decoderAttention(ThreadPool& pool, Scratch& scratch, const float* q, int ldq,
                      const float* kF32, const std::uint16_t* kF16, int ldk, const float* vF32,
                      const std::uint16_t* vF16, int ldv, int nq, int nk, int heads, int headDim,
                      int causalBase, float* out, int ldo)
{
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    if (causalBase < 0 && kF16 && vF16 && heads * nq < 2 * pool.size()) {
        crossAttentionSplit(pool, scratch, q, ldq, kF16, vF16, ldv, nq, nk, heads, headDim, scale,
                            out, ldo);
        return;
    }
    pool.parallelFor(heads * nq, [&](int task, int thread) {
        const int head = task % heads;
        const int r = task / heads;
        const int offset = head * headDim;
        const int visible = causalBase >= 0 ? std::min(nk, causalBase + r + 1) : nk;
        float* scores = scratch.get(thread, static_cast<std::size_t>(nk));
        const float* qr = q + static_cast<std::size_t>(r) * ldq + offset;
        if (kF16)
            attentionScoresTransposedF16(qr, kF16 + static_cast<std::size_t>(offset) * nk, headDim,
                                         visible, scale, scores);
        else
            attentionScores(qr, kF32 + offset, nullptr, ldk, headDim, visible, scale, scores);
        softmaxRow(scores, visible);
        attentionWeightedSum(scores, vF32 ? vF32 + offset : nullptr, vF16 ? vF16 + offset : nullptr,
                             ldv, headDim, visible, out + static_cast<std::size_t>(r) * ldo + offset);
    });
}

}  // namespace murmo::whisper
