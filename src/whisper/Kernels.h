#pragma once

// Hand-vectorised dot products for the decoder, whose one-token products are limited by
// memory bandwidth: weights may stay f16 in memory and are widened in registers. The f16 and
// f32 kernels add in the same order, so a model gives identical results from either file.

#include <cstddef>
#include <cstdint>

namespace murmo::whisper {

float dotF32(const float* w, const float* x, int n);
// `w` may start at any byte address (weights used in place in the model file).
float dotF16(const std::uint16_t* w, const float* x, int n);

// x[i] = exp(x[i] - shift), returning the sum of the results (relative error about 2e-7).
float expShiftedSum(float* x, int n, float shift);

// GELU, tanh form, in place.
void geluInPlace(float* x, int n);

// out += a * v
void axpy(float a, const float* v, float* out, int n);

// out += a * widen(v)
void axpyF16(float a, const std::uint16_t* v, float* out, int n);

// Narrows f32 values to f16 (round to nearest even).
void narrowToF16(const float* in, std::uint16_t* out, std::size_t n);

// Attention over one head for one query: scores[j] = scale * q . K[j] for j < nk (K rows
// `ldk` apart, f32 or f16), and out = sum_j p[j] V[j] (V rows `ldv` apart).
void attentionScores(const float* q, const float* kF32, const std::uint16_t* kF16, int ldk,
                     int headDim, int nk, float scale, float* scores);
void attentionWeightedSum(const float* p, const float* vF32, const std::uint16_t* vF16, int ldv,
                          int headDim, int nk, float* out);

// The same scores from keys stored transposed, kT[c][j] (rows `nk` apart), f16: vertical
// products only, no per-key horizontal sum.
void attentionScoresTransposedF16(const float* q, const std::uint16_t* kT, int headDim, int nk,
                                  float scale, float* scores);
// The same for `count` keys of rows `ldk` apart (a chunk of the keys).
void attentionScoresTransposedF16Strided(const float* q, const std::uint16_t* kT, int ldk,
                                         int headDim, int count, float scale, float* scores);

// sum(exp((x[i] - shift) * scale)); -inf entries count as 0 (to within 1e-38 each).
double expScaledSum(const float* x, int n, float shift, float scale);

// Index of the largest value, the lowest index among equals.
int argmaxF32(const float* x, int n);

// The largest value (-inf for n = 0; NaN is not expected).
float maxF32(const float* x, int n);

// x[i] *= a
void scaleInPlace(float* x, int n, float a);

// Mean and biased variance of one row, summed in double precision.
void meanAndVariance(const float* x, int n, double& mean, double& variance);

// Widens one f16 row into f32; `in` may start at any byte address.
void widenF16(const std::uint16_t* in, float* out, int n);

}  // namespace murmo::whisper
