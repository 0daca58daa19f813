#include "whisper/Kernels.h"

#include "whisper/Half.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define MURMO_X86 1
#endif

namespace murmo::whisper {

namespace {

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
        sum += halfToFloat(w[i]) * x[i];
    return sum;
}

__attribute__((target("avx2,fma,f16c"))) void widenF16Avx2(const std::uint16_t* in, float* out,
                                                          int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, loadHalf(in + i));
    for (; i < n; ++i)
        out[i] = halfToFloat(in[i]);
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                             __builtin_cpu_supports("f16c");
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
    return dotPortable([w](int i) { return halfToFloat(w[i]); }, x, n);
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
        out[i] = halfToFloat(in[i]);
}

}  // namespace murmo::whisper
