#pragma once

// The numeric building blocks of the encoder and decoder. Big products go to OpenBLAS, which is
// kept single-threaded: the parallelism comes from our own ThreadPool handing each thread a
// slice, so the two never compete for cores.

#include "whisper/BlasCore.h"
#include "whisper/ThreadPool.h"
#include "whisper/WhisperModel.h"

namespace murmo::whisper {

// C[M x N] = A[M x K] * B[N x K]^T (+ bias[N] when given). Row strides lda, ldb, ldc.
void matmulTransposed(ThreadPool& pool, int M, int N, int K, const float* A, int lda,
                      const float* B, int ldb, float* C, int ldc, const float* bias = nullptr);

// y[rows x out] = x[rows x in] * W^T + b. f16 weights are first widened, one matrix at a time,
// into `widened` (the caller's, kept from call to call): the model never holds them in f32.
void linear(ThreadPool& pool, const LinearWeights& w, const float* x, int rows, float* y,
            std::vector<float>& widened);

// Row-wise layer norm (biased variance, eps 1e-5) of x[rows x d] into y.
void layerNorm(ThreadPool& pool, const LayerNormWeights& w, const float* x, int rows, int d,
               float* y);

// GELU (tanh form) in place.
void gelu(ThreadPool& pool, float* x, std::size_t n);

// In-place softmax of one row of n values.
void softmaxRow(float* x, int n);

// x += y elementwise.
void addInPlace(ThreadPool& pool, float* x, const float* y, std::size_t n);

}  // namespace murmo::whisper

namespace murmo::whisper {

// Per-thread scratch memory that grows to the largest request and is then reused.
class Scratch {
public:
    explicit Scratch(int threads) : buffers_(static_cast<size_t>(threads)) {}
    float* get(int thread, std::size_t n)
    {
        auto& b = buffers_[static_cast<size_t>(thread)];
        if (b.size() < n)
            b.resize(n);
        return b.data();
    }
    // One more buffer, for the calling thread's own use outside a parallel loop.
    float* shared(std::size_t n)
    {
        if (shared_.size() < n)
            shared_.resize(n);
        return shared_.data();
    }

private:
    std::vector<std::vector<float>> buffers_;
    std::vector<float> shared_;
};

// Multi-head attention softmax(q k^T / sqrt(headDim)) v over contiguous head slices.
// q [nq rows, stride ldq], k and v [nk rows, strides ldk/ldv], out [nq rows, stride ldo].
// With causalBase >= 0, query i sees keys 0..causalBase + i only.
void attention(ThreadPool& pool, Scratch& scratch, const float* q, int ldq, const float* k,
               int ldk, const float* v, int ldv, int nq, int nk, int heads, int headDim,
               int causalBase, float* out, int ldo);

}  // namespace murmo::whisper

namespace murmo::whisper {

// y[r * ldy + o] = W[o] . x[r] (+ bias[o]) for every output o and row r, with W [out][in] in
// f32 (wF32) or f16 (wF16). For the decoder's few rows, where the weights' memory traffic is
// the cost: every weight row is read once for all input rows.
void rowDots(ThreadPool& pool, const float* wF32, const std::uint16_t* wF16, int out, int in,
             const float* x, int rows, float* y, int ldy, const float* bias = nullptr);

// linear() for the decoder: rowDots for few rows, sgemm for many (f32 weights only).
void decoderLinear(ThreadPool& pool, const LinearWeights& w, const float* x, int rows, float* y);

}  // namespace murmo::whisper

namespace murmo::whisper {

// Attention for the decoder's few query rows by dot products (no packing), with keys and
// values in f32 or f16 (one of each pair non-null). f16 keys are stored transposed per head,
// [head][headDim][nk].
void decoderAttention(ThreadPool& pool, Scratch& scratch, const float* q, int ldq,
                      const float* kF32, const std::uint16_t* kF16, int ldk, const float* vF32,
                      const std::uint16_t* vF16, int ldv, int nq, int nk, int heads, int headDim,
                      int causalBase, float* out, int ldo);

}  // namespace murmo::whisper
