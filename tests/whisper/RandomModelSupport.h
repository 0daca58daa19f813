#pragma once

#include "whisper/RandomModelWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace murmo::whisper::testing {

// Small dimensions that keep a model file at a few megabytes (the vocabulary size is fixed by
// the format); a window is 2 * nAudioCtx mel frames.
inline RandomModelSpec smallSpec(int nVocab = 51865, int nMels = 80, int d = 32)
{
    RandomModelSpec spec;
    auto& hp = spec.hparams;
    hp.nVocab = nVocab;
    hp.nAudioCtx = 48;
    hp.nAudioState = d;
    hp.nAudioHead = 2;
    hp.nAudioLayer = 2;
    hp.nTextCtx = 40;
    hp.nTextState = d;
    hp.nTextHead = 4;
    hp.nTextLayer = 2;
    hp.nMels = nMels;
    hp.ftype = 0;
    spec.storedTokenCount = 1000;
    return spec;
}

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "murmo-whisper-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace murmo::whisper::testing
