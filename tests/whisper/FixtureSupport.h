#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace murmo::whisper::testing {

// The reference fixtures of the checkout (tests/whisper/fixtures; WhisperFixtures.MatchTheirManifest
// checks them).
inline std::string fixture(const std::string& name)
{
    return std::string(MURMO_WHISPER_FIXTURES_DIR) + "/" + name;
}

inline std::vector<float> readF32(const std::string& path)
{
    std::vector<float> values;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return values;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    values.resize(static_cast<size_t>(size) / 4);
    if (std::fread(values.data(), 4, values.size(), f) != values.size())
        values.clear();
    std::fclose(f);
    return values;
}

struct Difference {
    double maxAbs = 0.0;
    double rms = 0.0;
};

inline Difference compare(const float* a, const float* b, std::size_t n)
{
    Difference d;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = std::fabs(static_cast<double>(a[i]) - b[i]);
        if (!(e <= d.maxAbs))  // also catches NaN
            d.maxAbs = std::isnan(e) ? INFINITY : e;
        sum += e * e;
    }
    d.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
    return d;
}

}  // namespace murmo::whisper::testing
