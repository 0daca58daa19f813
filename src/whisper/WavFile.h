#pragma once

#include "whisper/WhisperError.h"

#include <string>
#include <vector>

namespace murmo::whisper {

// Reads a RIFF/WAVE file of 16-bit PCM or 32-bit float samples as mono floats in [-1, 1]
// (channels averaged). Empty with `error` set when the file is unreadable or malformed.
struct WavAudio {
    std::vector<float> samples;
    int sampleRate = 0;
};
bool readWavFile(const std::string& path, WavAudio& audio, WhisperError& error);

}  // namespace murmo::whisper
