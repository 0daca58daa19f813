#include "whisper/MelSpectrogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace murmo::whisper {

namespace {

using Complex = std::complex<double>;

struct FftTables {
    std::vector<Complex> twiddles;  // e^{-2 pi i j / kFftSize}
    std::vector<double> hann;       // periodic
    FftTables() : twiddles(kFftSize), hann(kFftSize)
    {
        for (int j = 0; j < kFftSize; ++j) {
            const double angle = -2.0 * M_PI * j / kFftSize;
            twiddles[static_cast<size_t>(j)] = Complex(std::cos(angle), std::sin(angle));
            hann[static_cast<size_t>(j)] = 0.5 * (1.0 - std::cos(2.0 * M_PI * j / kFftSize));
        }
    }
};

const FftTables& tables()
{
    static const FftTables t;
    return t;
}

// Mixed-radix FFT for sizes dividing kFftSize: radix 2 while even, a plain DFT for the odd
// rest (400 = 2^4 * 25).
void fft(const Complex* in, int stride, Complex* out, int n, const FftTables& t)
{
    const int step = kFftSize / n;
    if (n % 2 != 0) {
        for (int k = 0; k < n; ++k) {
            Complex sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += in[static_cast<ptrdiff_t>(j) * stride] *
                       t.twiddles[static_cast<size_t>((k * j % n) * step)];
            out[k] = sum;
        }
        return;
    }
    const int half = n / 2;
    fft(in, stride * 2, out, half, t);
    fft(in + stride, stride * 2, out + half, half, t);
    for (int k = 0; k < half; ++k) {
        const Complex even = out[k];
        const Complex odd = out[k + half] * t.twiddles[static_cast<size_t>(k * step)];
        out[k] = even + odd;
        out[k + half] = even - odd;
    }
}

}  // namespace

std::vector<float> MelSpectrogram::window(int start, int count) const
{
    std::vector<float> out;
    window(start, count, out);
    return out;
}

void MelSpectrogram::window(int start, int count, std::vector<float>& out) const
{
    // The floor of the normalised spectrogram: what silence reads as.
    float floorValue = 0.0f;
    if (!data.empty())
        floorValue = *std::min_element(data.begin(), data.end());
    out.assign(static_cast<size_t>(nMels) * static_cast<size_t>(count), floorValue);
    for (int m = 0; m < nMels; ++m) {
        for (int t = 0; t < count; ++t) {
            const int frame = start + t;
            if (frame >= 0 && frame < nFrames)
                out[static_cast<size_t>(m) * count + t] =
                    data[static_cast<size_t>(m) * nFrames + frame];
        }
    }
}

MelSpectrogram computeLogMel(ThreadPool& pool, const float* samples, std::size_t n,
                             const std::vector<float>& filters, int nMels, int filterBins)
{
    MelSpectrogram mel;
    std::vector<float> padded;
    computeLogMel(pool, samples, n, filters, nMels, filterBins, mel, padded);
    return mel;
}

void computeLogMel(ThreadPool& pool, const float* samples, std::size_t n,
                   const std::vector<float>& filters, int nMels, int filterBins,
                   MelSpectrogram& mel, std::vector<float>& padded)
{
    const int half = kFftSize / 2;
    // Reflected start, the samples, then silence: 30 s of it follow, but a frame that starts
    // past the samples is known to be silent without reading them, so only one window of it
    // is stored.
    const std::size_t audioEnd = static_cast<std::size_t>(half) + n;
    padded.assign(audioEnd + kFftSize, 0.0f);
    for (int i = 0; i < half; ++i) {
        const std::size_t source = static_cast<std::size_t>(half - i);
        padded[static_cast<size_t>(i)] = source < n ? samples[source] : 0.0f;
    }
    std::copy(samples, samples + n, padded.begin() + half);
    // One damaged sample (NaN, infinity) would otherwise make every frame it touches, and the
    // spectrogram's maximum, NaN.
    std::replace_if(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(audioEnd),
                    [](float s) { return !std::isfinite(s); }, 0.0f);

    mel.nMels = nMels;
    mel.nFrames = static_cast<int>((n + kChunkSamples) / kHopLength);
    mel.nAudioFrames = n >= static_cast<std::size_t>(half) ? 1 + static_cast<int>((n - half) / kHopLength) : 0;
    mel.data.resize(static_cast<size_t>(nMels) * static_cast<size_t>(mel.nFrames));

    const FftTables& t = tables();
    const int bins = kFftSize / 2 + 1;
    const int usedBins = std::min(bins, filterBins);
    constexpr int kFramesPerTask = 64;
    const int tasks = (mel.nFrames + kFramesPerTask - 1) / kFramesPerTask;
    constexpr int kMaxTasks = 4096;  // ~43 minutes of audio; longer recordings take a heap array
    float stackMax[kMaxTasks];
    std::vector<float> heapMax;
    float* taskMax = stackMax;
    if (tasks > kMaxTasks) {
        heapMax.resize(static_cast<size_t>(tasks));
        taskMax = heapMax.data();
    }
    pool.parallelFor(tasks, [&](int task, int) {
        std::array<Complex, kFftSize> frame, spectrum;
        std::array<double, kFftSize / 2 + 1> power;
        float localMax = -INFINITY;
        const int f1 = std::min(mel.nFrames, (task + 1) * kFramesPerTask);
        for (int f = task * kFramesPerTask; f < f1; ++f) {
            const std::size_t begin = static_cast<std::size_t>(f) * kHopLength;
            const float* x = padded.data() + std::min(begin, audioEnd);
            bool silent = begin >= audioEnd;
            if (!silent) {
                silent = true;
                for (int i = 0; i < kFftSize; ++i) {
                    frame[static_cast<size_t>(i)] = x[i] * t.hann[static_cast<size_t>(i)];
                    silent = silent && x[i] == 0.0f;
                }
            }
            if (silent) {
                // The 30 s of padding after a short dictation: every filter sums to zero, so
                // the floor's logarithm, without the products (most frames of a final pass).
                const float floor = static_cast<float>(std::log10(1e-10));
                for (int m = 0; m < nMels; ++m)
                    mel.data[static_cast<size_t>(m) * mel.nFrames + f] = floor;
                localMax = std::max(localMax, floor);
                continue;
            }
            fft(frame.data(), 1, spectrum.data(), kFftSize, t);
            for (int k = 0; k < bins; ++k)
                power[static_cast<size_t>(k)] = std::norm(spectrum[static_cast<size_t>(k)]);
            for (int m = 0; m < nMels; ++m) {
                const float* filter = filters.data() + static_cast<std::size_t>(m) * filterBins;
                double sum = 0.0;
                for (int k = 0; k < usedBins; ++k)
                    sum += filter[k] * power[static_cast<size_t>(k)];
                const float value = static_cast<float>(std::log10(std::max(sum, 1e-10)));
                mel.data[static_cast<size_t>(m) * mel.nFrames + f] = value;
                localMax = std::max(localMax, value);
            }
        }
        taskMax[task] = localMax;
    });
    const float maxValue = *std::max_element(taskMax, taskMax + tasks);
    const float floorValue = maxValue - 8.0f;
    for (float& v : mel.data)
        v = (std::max(v, floorValue) + 4.0f) / 4.0f;
}

}  // namespace murmo::whisper
