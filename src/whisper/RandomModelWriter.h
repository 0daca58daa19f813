#pragma once

// Writes whisper.cpp ggml model files with random weights, for tests and benchmarks of this
// runtime when no trained model is at hand. The numbers mean nothing; the format, the shapes
// and the vocabulary layout are those of real models.

#include "whisper/WhisperModel.h"

#include <string>
#include <vector>

namespace murmo::whisper {

struct RandomModelSpec {
    HyperParameters hparams;  // ftype 1 stores the matrices as f16
    unsigned seed = 1;
    // Tokens stored in the vocabulary (ids 0..n-1); the others are written as a real
    // vocabulary holds them: the 256 bytes (" " is 220), then distinct words, and from the
    // end-of-text token on the special tokens' names.
    std::vector<std::string> tokens;
    int storedTokenCount = 50257;  // clamped to the vocabulary size
    float tokenEmbeddingStd = 0.15f;
    float finalGain = 2.5f;
};

// The file as bytes; tests corrupt or cut them to check the loader.
std::vector<char> buildRandomModel(const RandomModelSpec& spec);
bool writeRandomModel(const std::string& path, const RandomModelSpec& spec, WhisperError& error);
// A model file of the given dimensions whose weights are left as holes (they read as zeros): a
// released size's whole layout in little time and disk space, for what reads only a model's
// headers (the model store's checks).
bool writeModelSkeleton(const std::string& path, const HyperParameters& hparams, WhisperError& error);

}  // namespace murmo::whisper
