#include "whisper/Kernels.h"

#include "whisper/Half.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define MURMO_X86 1
#endif

namespace murmo::whisper {

namespace {

// Model weights are used in place in the model's copy of the file, where an f16 tensor may start at an
// odd address: they are read bytewise (or by unaligned vector loads), never as uint16_t.
inline float halfAt(const std::uint16_t* p, int i)
{
    std::uint16_t h;
    std::memcpy(&h, reinterpret_cast<const unsigned char*>(p) + 2 * static_cast<std::size_t>(i), 2);
    return halfToFloat(h);
}

// Portable versions with the same summation order as the vector ones: 32 lanes, lane sums
// folded pairwise, then the tail.
template <typename Load>
float dotPortable(Load load, const float* x, int n)
{
    float lanes[32] = {};
    int i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 32; ++l)
            lanes[l] += load(i + l) * x[i + l];
    float v8[8];
    for (int l = 0; l < 8; ++l)
        v8[l] = (lanes[l] + lanes[l + 8]) + (lanes[l + 16] + lanes[l + 24]);
    float sum = ((v8[0] + v8[4]) + (v8[2] + v8[6])) + ((v8[1] + v8[5]) + (v8[3] + v8[7]));
    for (; i < n; ++i)
        sum += load(i) * x[i];
    return sum;
}

#if MURMO_X86
__attribute__((target("avx2,fma"))) inline float horizontal(__m256 a0, __m256 a1, __m256 a2,
                                                           __m256 a3)
{
    const __m256 s = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    const __m128 lo = _mm256_castps256_ps128(s);
    const __m128 hi = _mm256_extractf128_ps(s, 1);
    const __m128 q = _mm_add_ps(lo, hi);              // lanes l + l+4
    const __m128 p = _mm_add_ps(q, _mm_movehl_ps(q, q));  // (0+4)+(2+6), (1+5)+(3+7)
    const __m128 r = _mm_add_ss(p, _mm_shuffle_ps(p, p, 1));
    return _mm_cvtss_f32(r);
}

__attribute__((target("avx2,fma"))) float dotF32Avx2(const float* w, const float* x, int n)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    float sum = horizontal(a0, a1, a2, a3);
    for (; i < n; ++i)
        sum += w[i] * x[i];
    return sum;
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 loadHalf(const std::uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2,fma,f16c"))) float dotF16Avx2(const std::uint16_t* w, const float* x,
                                                          int n)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_fmadd_ps(loadHalf(w + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(loadHalf(w + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(loadHalf(w + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(loadHalf(w + i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    float sum = horizontal(a0, a1, a2, a3);
    for (; i < n; ++i)
        sum += halfAt(w, i) * x[i];
    return sum;
}

__attribute__((target("avx2,fma,f16c"))) void widenF16Avx2(const std::uint16_t* in, float* out,
                                                          int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, loadHalf(in + i));
    for (; i < n; ++i)
        out[i] = halfAt(in, i);
}

// exp(x) for x <= 0 (and moderate positive x): 2^n * p(r), r = x - n ln 2 in [-ln2/2, ln2/2].
__attribute__((target("avx2,fma"))) inline __m256 expAvx2(__m256 x)
{
    const __m256 log2e = _mm256_set1_ps(1.44269504088896341f);
    const __m256 ln2Hi = _mm256_set1_ps(0.693359375f);
    const __m256 ln2Lo = _mm256_set1_ps(-2.12194440e-4f);
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    x = _mm256_min_ps(x, _mm256_set1_ps(88.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, log2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, ln2Hi, x);
    r = _mm256_fnmadd_ps(n, ln2Lo, r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    const __m256 r2 = _mm256_mul_ps(r, r);
    p = _mm256_fmadd_ps(p, r2, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

__attribute__((target("avx2,fma"))) float expShiftedSumAvx2(float* x, int n, float shift)
{
    const __m256 s = _mm256_set1_ps(shift);
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = expAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
        _mm256_storeu_ps(x + i, v);
        acc = _mm256_add_ps(acc, v);
    }
    float lanes[8];
    _mm256_storeu_ps(lanes, acc);
    float sum = 0.0f;
    for (float l : lanes)
        sum += l;
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        sum += x[i];
    }
    return sum;
}

__attribute__((target("avx2,fma"))) void geluAvx2(float* x, int n)
{
    const __m256 k = _mm256_set1_ps(0.7978845608028654f);
    const __m256 c = _mm256_set1_ps(0.044715f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        __m256 u = _mm256_mul_ps(k, _mm256_fmadd_ps(_mm256_mul_ps(c, v), _mm256_mul_ps(v, v), v));
        u = _mm256_min_ps(_mm256_max_ps(u, _mm256_set1_ps(-10.0f)), _mm256_set1_ps(10.0f));
        // tanh(u) = 1 - 2 / (exp(2u) + 1)
        const __m256 e = expAvx2(_mm256_mul_ps(two, u));
        const __m256 t = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(e, one)));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, t)));
    }
    for (; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(0.7978845608028654f * (v + 0.044715f * v * v * v)));
    }
}

__attribute__((target("avx2,fma"))) void axpyAvx2(float a, const float* v, float* out, int n)
{
    const __m256 va = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(v + i), _mm256_loadu_ps(out + i)));
    for (; i < n; ++i)
        out[i] += a * v[i];
}

__attribute__((target("avx2,fma,f16c"))) void axpyF16Avx2(float a, const std::uint16_t* v, float* out, int n)
{
    const __m256 va = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_fmadd_ps(va, loadHalf(v + i), _mm256_loadu_ps(out + i)));
    for (; i < n; ++i)
        out[i] += a * halfToFloat(v[i]);
}

__attribute__((target("avx2,fma,f16c"))) void narrowAvx2(const float* in, std::uint16_t* out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i)
        out[i] = floatToHalf(in[i]);
}

template <bool Half>
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const void* base, std::size_t at)
{
    if constexpr (Half)
        return loadHalf(static_cast<const std::uint16_t*>(base) + at);
    else
        return _mm256_loadu_ps(static_cast<const float*>(base) + at);
}

template <bool Half>
__attribute__((target("avx2,fma,f16c"))) void scoresAvx2(const float* q, const void* k, int ldk,
                                                         int headDim, int nk, float scale,
                                                         float* scores)
{
    for (int j = 0; j < nk; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * ldk;
        __m256 acc = _mm256_setzero_ps();
        for (int c = 0; c < headDim; c += 8)
            acc = _mm256_fmadd_ps(load8<Half>(k, row + c), _mm256_loadu_ps(q + c), acc);
        const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
        const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
        scores[j] = scale * _mm_cvtss_f32(_mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1)));
    }
}

// Accumulates in registers, 64 output lanes at a time.
template <bool Half>
__attribute__((target("avx2,fma,f16c"))) void weightedSumAvx2(const float* p, const void* v, int ldv,
                                                              int headDim, int nk, float* out)
{
    for (int c0 = 0; c0 < headDim; c0 += 64) {
        const int lanes = std::min(64, headDim - c0) / 8;
        __m256 acc[8];
        for (int l = 0; l < 8; ++l)
            acc[l] = _mm256_setzero_ps();
        for (int j = 0; j < nk; ++j) {
            const __m256 w = _mm256_set1_ps(p[j]);
            const std::size_t row = static_cast<std::size_t>(j) * ldv + c0;
            for (int l = 0; l < lanes; ++l)
                acc[l] = _mm256_fmadd_ps(w, load8<Half>(v, row + 8 * l), acc[l]);
        }
        for (int l = 0; l < lanes; ++l)
            _mm256_storeu_ps(out + c0 + 8 * l, acc[l]);
    }
}

__attribute__((target("avx2,fma,f16c"))) void scoresTransposedAvx2(const float* q, const std::uint16_t* kT,
                                                                   int ldk, int headDim, int nk,
                                                                   float scale, float* scores)
{
    int j0 = 0;
    for (; j0 + 64 <= nk; j0 += 64) {
        __m256 acc[8];
        for (int l = 0; l < 8; ++l)
            acc[l] = _mm256_setzero_ps();
        for (int c = 0; c < headDim; ++c) {
            const __m256 w = _mm256_set1_ps(q[c]);
            const std::uint16_t* row = kT + static_cast<std::size_t>(c) * ldk + j0;
            for (int l = 0; l < 8; ++l)
                acc[l] = _mm256_fmadd_ps(w, loadHalf(row + 8 * l), acc[l]);
        }
        const __m256 s = _mm256_set1_ps(scale);
        for (int l = 0; l < 8; ++l)
            _mm256_storeu_ps(scores + j0 + 8 * l, _mm256_mul_ps(s, acc[l]));
    }
    for (int j = j0; j < nk; ++j) {
        float sum = 0.0f;
        for (int c = 0; c < headDim; ++c)
            sum += q[c] * halfToFloat(kT[static_cast<std::size_t>(c) * ldk + j]);
        scores[j] = scale * sum;
    }
}

__attribute__((target("avx2,fma"))) double expScaledSumAvx2(const float* x, int n, float shift, float scale)
{
    const __m256 s = _mm256_set1_ps(shift);
    const __m256 k = _mm256_set1_ps(scale);
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        acc = _mm256_add_ps(acc, expAvx2(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + i), s), k)));
    float lanes[8];
    _mm256_storeu_ps(lanes, acc);
    double sum = 0.0;
    for (float l : lanes)
        sum += l;
    for (; i < n; ++i)
        sum += std::exp(static_cast<double>(x[i] - shift) * scale);
    return sum;
}

__attribute__((target("avx2,fma"))) int argmaxAvx2(const float* x, int n)
{
    if (n < 16) {
        int best = 0;
        for (int i = 1; i < n; ++i)
            if (x[i] > x[best])
                best = i;
        return best;
    }
    __m256 m = _mm256_loadu_ps(x);
    int i = 8;
    for (; i + 8 <= n; i += 8)
        m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
    float lanes[8];
    _mm256_storeu_ps(lanes, m);
    float best = lanes[0];
    for (float l : lanes)
        best = std::max(best, l);
    for (; i < n; ++i)
        best = std::max(best, x[i]);
    for (int j = 0; j < n; ++j)
        if (x[j] == best)
            return j;
    return 0;  // only NaN everywhere
}

__attribute__((target("avx2,fma"))) float maxAvx2(const float* x, int n)
{
    __m256 m0 = _mm256_set1_ps(-INFINITY), m1 = m0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        m0 = _mm256_max_ps(m0, _mm256_loadu_ps(x + i));
        m1 = _mm256_max_ps(m1, _mm256_loadu_ps(x + i + 8));
    }
    float lanes[8];
    _mm256_storeu_ps(lanes, _mm256_max_ps(m0, m1));
    float best = lanes[0];
    for (float l : lanes)
        best = std::max(best, l);
    for (; i < n; ++i)
        best = std::max(best, x[i]);
    return best;
}

__attribute__((target("avx2,fma"))) void scaleAvx2(float* x, int n, float a)
{
    const __m256 va = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(va, _mm256_loadu_ps(x + i)));
    for (; i < n; ++i)
        x[i] *= a;
}

__attribute__((target("avx2,fma"))) inline double sumLanes(__m256d a, __m256d b)
{
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_add_pd(a, b));
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

__attribute__((target("avx2,fma"))) void meanAndVarianceAvx2(const float* x, int n, double& mean,
                                                             double& variance)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm_loadu_ps(x + i)));
        s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4)));
    }
    double sum = sumLanes(s0, s1);
    for (int j = i; j < n; ++j)
        sum += x[j];
    mean = sum / n;
    const __m256d m = _mm256_set1_pd(mean);
    __m256d v0 = _mm256_setzero_pd(), v1 = v0;
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256d c0 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + i)), m);
        const __m256d c1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + i + 4)), m);
        v0 = _mm256_fmadd_pd(c0, c0, v0);
        v1 = _mm256_fmadd_pd(c1, c1, v1);
    }
    double var = sumLanes(v0, v1);
    for (int j = i; j < n; ++j) {
        const double c = x[j] - mean;
        var += c * c;
    }
    variance = var / n;
}

bool haveAvx2()
{
    // F16C is read from CPUID leaf 1 directly: clang does not accept "f16c" as a feature name here.
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        const bool f16c = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c;
    }();
    return have;
}
#endif

}  // namespace

float dotF32(const float* w, const float* x, int n)
{
#if MURMO_X86
    if (haveAvx2())
        return dotF32Avx2(w, x, n);
#endif
    return dotPortable([w](int i) { return w[i]; }, x, n);
}

float dotF16(const std::uint16_t* w, const float* x, int n)
{
#if MURMO_X86
    if (haveAvx2())
        return dotF16Avx2(w, x, n);
#endif
    return dotPortable([w](int i) { return halfAt(w, i); }, x, n);
}

float expShiftedSum(float* x, int n, float shift)
{
#if MURMO_X86
    if (haveAvx2())
        return expShiftedSumAvx2(x, n, shift);
#endif
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        sum += x[i];
    }
    return sum;
}

void geluInPlace(float* x, int n)
{
#if MURMO_X86
    if (haveAvx2()) {
        geluAvx2(x, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(0.7978845608028654f * (v + 0.044715f * v * v * v)));
    }
}

void axpy(float a, const float* v, float* out, int n)
{
#if MURMO_X86
    if (haveAvx2()) {
        axpyAvx2(a, v, out, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        out[i] += a * v[i];
}

void axpyF16(float a, const std::uint16_t* v, float* out, int n)
{
#if MURMO_X86
    if (haveAvx2()) {
        axpyF16Avx2(a, v, out, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        out[i] += a * halfToFloat(v[i]);
}

void narrowToF16(const float* in, std::uint16_t* out, std::size_t n)
{
#if MURMO_X86
    if (haveAvx2()) {
        narrowAvx2(in, out, n);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = floatToHalf(in[i]);
}

void attentionScores(const float* q, const float* kF32, const std::uint16_t* kF16, int ldk,
                     int headDim, int nk, float scale, float* scores)
{
#if MURMO_X86
    if (haveAvx2() && headDim % 8 == 0) {
        if (kF16)
            scoresAvx2<true>(q, kF16, ldk, headDim, nk, scale, scores);
        else
            scoresAvx2<false>(q, kF32, ldk, headDim, nk, scale, scores);
        return;
    }
#endif
    for (int j = 0; j < nk; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * ldk;
        scores[j] = scale * (kF16 ? dotF16(kF16 + row, q, headDim) : dotF32(kF32 + row, q, headDim));
    }
}

void attentionWeightedSum(const float* p, const float* vF32, const std::uint16_t* vF16, int ldv,
                          int headDim, int nk, float* out)
{
#if MURMO_X86
    if (haveAvx2() && headDim % 8 == 0) {
        if (vF16)
            weightedSumAvx2<true>(p, vF16, ldv, headDim, nk, out);
        else
            weightedSumAvx2<false>(p, vF32, ldv, headDim, nk, out);
        return;
    }
#endif
    std::fill(out, out + headDim, 0.0f);
    for (int j = 0; j < nk; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * ldv;
        if (vF16)
            axpyF16(p[j], vF16 + row, out, headDim);
        else
            axpy(p[j], vF32 + row, out, headDim);
    }
}

void attentionScoresTransposedF16Strided(const float* q, const std::uint16_t* kT, int ldk,
                                         int headDim, int count, float scale, float* scores)
{
#if MURMO_X86
    if (haveAvx2()) {
        scoresTransposedAvx2(q, kT, ldk, headDim, count, scale, scores);
        return;
    }
#endif
    for (int j = 0; j < count; ++j) {
        float sum = 0.0f;
        for (int c = 0; c < headDim; ++c)
            sum += q[c] * halfToFloat(kT[static_cast<std::size_t>(c) * ldk + j]);
        scores[j] = scale * sum;
    }
}

void attentionScoresTransposedF16(const float* q, const std::uint16_t* kT, int headDim, int nk,
                                  float scale, float* scores)
{
    attentionScoresTransposedF16Strided(q, kT, nk, headDim, nk, scale, scores);
}

double expScaledSum(const float* x, int n, float shift, float scale)
{
#if MURMO_X86
    if (haveAvx2())
        return expScaledSumAvx2(x, n, shift, scale);
#endif
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += std::exp(static_cast<double>(x[i] - shift) * scale);
    return sum;
}

int argmaxF32(const float* x, int n)
{
#if MURMO_X86
    if (haveAvx2())
        return argmaxAvx2(x, n);
#endif
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (x[i] > x[best])
            best = i;
    return best;
}

float maxF32(const float* x, int n)
{
#if MURMO_X86
    if (haveAvx2())
        return maxAvx2(x, n);
#endif
    float best = -INFINITY;
    for (int i = 0; i < n; ++i)
        best = std::max(best, x[i]);
    return best;
}

void scaleInPlace(float* x, int n, float a)
{
#if MURMO_X86
    if (haveAvx2()) {
        scaleAvx2(x, n, a);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        x[i] *= a;
}

void meanAndVariance(const float* x, int n, double& mean, double& variance)
{
#if MURMO_X86
    if (haveAvx2()) {
        meanAndVarianceAvx2(x, n, mean, variance);
        return;
    }
#endif
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    mean = sum / n;
    double var = 0.0;
    for (int i = 0; i < n; ++i) {
        const double c = x[i] - mean;
        var += c * c;
    }
    variance = var / n;
}

void widenF16(const std::uint16_t* in, float* out, int n)
{
#if MURMO_X86
    if (haveAvx2()) {
        widenF16Avx2(in, out, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        out[i] = halfAt(in, i);
}

}  // namespace murmo::whisper
