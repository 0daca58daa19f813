// Writes Murmo's fourteen cue sounds as WAV files (16-bit mono, 44.1 kHz) into the folder given
// as the only argument. Every sound is made here from sines, noise and envelopes, so the
// application ships sounds of its own. Run at build time; the output is deterministic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr double pi = 3.14159265358979323846;

using Samples = std::vector<double>;

Samples silence(double seconds) { return Samples(static_cast<size_t>(seconds * rate), 0.0); }

// A tone of partials (frequency ratio, amplitude) with an exponential decay and a short attack.
Samples bell(double frequency, double seconds, double decay, std::vector<std::pair<double, double>> partials,
             double attack = 0.002)
{
    Samples out = silence(seconds);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (const auto& [ratio, amplitude] : partials)
            v += amplitude * std::sin(2 * pi * frequency * ratio * t) * std::exp(-t * decay * ratio);
        out[i] = v * std::min(1.0, t / attack);
    }
    return out;
}

// A tone whose frequency glides from `from` to `to`, with a decay.
Samples glide(double from, double to, double seconds, double decay, double brightness = 0.0)
{
    Samples out = silence(seconds);
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = from + (to - from) * (t / seconds);
        phase += 2 * pi * f / rate;
        const double v = std::sin(phase) + brightness * std::sin(2 * phase) + brightness * 0.5 * std::sin(3 * phase);
        out[i] = v * std::exp(-t * decay) * std::min(1.0, t / 0.002);
    }
    return out;
}

// Noise through a one-pole low-pass, shaped by a rise and a fall.
Samples breath(double seconds, double cutoff)
{
    Samples out = silence(seconds);
    std::uint32_t seed = 0x4d75726du;
    double state = 0;
    const double a = std::exp(-2 * pi * cutoff / rate);
    for (size_t i = 0; i < out.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2 - 1;
        state = a * state + (1 - a) * white;
        const double t = static_cast<double>(i) / seconds / rate;
        out[i] = state * std::sin(pi * t) * std::sin(pi * t);
    }
    return out;
}

// A tone whose loudness pulses at `rate_hz` (a croak, a purr).
Samples pulsed(double frequency, double seconds, double pulseRate, double harmonics)
{
    Samples out = silence(seconds);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (int h = 1; h <= 5; ++h)
            v += std::pow(harmonics, h - 1) * std::sin(2 * pi * frequency * h * t);
        const double pulse = 0.5 + 0.5 * std::sin(2 * pi * pulseRate * t - pi / 2);
        const double envelope = std::sin(pi * t / seconds);
        out[i] = v * pulse * envelope;
    }
    return out;
}

Samples then(Samples a, const Samples& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Samples mix(Samples a, const Samples& b, double at, double gain = 1.0)
{
    const size_t offset = static_cast<size_t>(at * rate);
    if (a.size() < offset + b.size())
        a.resize(offset + b.size(), 0.0);
    for (size_t i = 0; i < b.size(); ++i)
        a[offset + i] += gain * b[i];
    return a;
}

// Peak at 70 % of full scale, a 4 ms fade at the end so nothing clicks.
std::vector<std::int16_t> finish(Samples s)
{
    double peak = 1e-9;
    for (double v : s)
        peak = std::max(peak, std::abs(v));
    const size_t fade = std::min<size_t>(s.size(), rate * 4 / 1000);
    for (size_t i = 0; i < fade; ++i)
        s[s.size() - 1 - i] *= static_cast<double>(i) / fade;
    std::vector<std::int16_t> out(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::lround(s[i] / peak * 0.7 * 32767));
    return out;
}

void put32(std::ofstream& f, std::uint32_t v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    f.write(b, 4);
}

void put16(std::ofstream& f, std::uint16_t v)
{
    const char b[2] = {char(v & 0xff), char((v >> 8) & 0xff)};
    f.write(b, 2);
}

bool writeWav(const std::string& path, const std::vector<std::int16_t>& pcm)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        return false;
    const std::uint32_t bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, 1);
    put32(f, rate);
    put32(f, rate * 2);
    put16(f, 2);
    put16(f, 16);
    f.write("data", 4);
    put32(f, bytes);
    for (std::int16_t v : pcm)
        put16(f, static_cast<std::uint16_t>(v));
    return static_cast<bool>(f);
}

struct Cue {
    const char* name;
    std::function<Samples()> make;
};

const std::vector<Cue>& cues()
{
    static const std::vector<Cue> all = {
        {"Basso", [] { return bell(98, 0.5, 6, {{1, 1}, {2, 0.6}, {3, 0.35}, {4, 0.2}}); }},
        {"Blow", [] { return breath(0.4, 900); }},
        {"Bottle", [] { return glide(430, 470, 0.3, 10, 0.15); }},
        {"Frog", [] { return then(pulsed(170, 0.12, 40, 0.6), then(silence(0.05), pulsed(150, 0.14, 40, 0.6))); }},
        {"Funk", [] { return then(glide(330, 320, 0.12, 4, 0.5), glide(247, 240, 0.2, 8, 0.5)); }},
        {"Glass", [] { return bell(1568, 0.7, 5, {{1, 1}, {2.76, 0.35}, {5.4, 0.15}}); }},
        {"Hero",
         [] {
             Samples s = bell(523.25, 0.5, 7, {{1, 1}, {2, 0.3}});
             s = mix(s, bell(659.25, 0.45, 7, {{1, 1}, {2, 0.3}}), 0.09);
             return mix(s, bell(783.99, 0.45, 6, {{1, 1}, {2, 0.3}}), 0.18);
         }},
        {"Morse",
         [] {
             Samples beep = bell(800, 0.06, 8, {{1, 1}}, 0.004);
             return then(then(then(beep, silence(0.05)), then(beep, silence(0.05))), beep);
         }},
        {"Ping", [] { return bell(1318.5, 0.45, 8, {{1, 1}, {2, 0.1}}); }},
        {"Pop", [] { return glide(620, 180, 0.07, 30, 0.2); }},
        {"Purr", [] { return pulsed(58, 0.45, 22, 0.75); }},
        {"Sosumi", [] { return mix(bell(880, 0.35, 10, {{1, 1}, {3, 0.2}}), bell(1174.7, 0.35, 10, {{1, 1}, {3, 0.2}}), 0.11); }},
        {"Submarine",
         [] {
             Samples s = bell(587.3, 0.8, 4, {{1, 1}, {2.02, 0.25}});
             return mix(s, bell(587.3, 0.5, 6, {{1, 1}}), 0.3, 0.3);
         }},
        {"Tink", [] { return bell(2637, 0.14, 30, {{1, 1}, {2.4, 0.3}}); }},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    for (const Cue& cue : cues()) {
        const std::string path = std::string(argv[1]) + "/" + cue.name + ".wav";
        if (!writeWav(path, finish(cue.make()))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
