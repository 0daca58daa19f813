#pragma once

// A Whisper model as read from a whisper.cpp ggml file: hyper-parameters, mel filters,
// vocabulary and the weights, which stay in the model's copy of the file wherever they can be used as
// stored (f16 matrices and f32 vectors).

#include "whisper/ModelMemory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::whisper {

struct HyperParameters {
    int nVocab = 0;
    int nAudioCtx = 0;
    int nAudioState = 0;
    int nAudioHead = 0;
    int nAudioLayer = 0;
    int nTextCtx = 0;
    int nTextState = 0;
    int nTextHead = 0;
    int nTextLayer = 0;
    int nMels = 0;
    int ftype = 0;  // 0 = f32, 1 = f16 (as stored; matrices keep the stored type in memory)
};

// Token ids. Everything from `eot` on is special; the ids depend on the vocabulary size.
struct Vocabulary {
    std::vector<std::string> tokens;  // byte strings as stored; only ids < eot are text
    int nVocab = 0;
    bool multilingual = false;
    int languageCount = 0;  // language tokens after sot (0 for English-only models)
    int eot = 0;
    int sot = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrev = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;

    static Vocabulary forSize(int nVocab);
    // The language codes the model can transcribe, in token order: "en" only for English-only
    // models; "yue" only for those (large-v3 and later) whose vocabulary has its token.
    std::vector<std::string> languageCodes() const;
    int languageToken(int languageIndex) const { return sot + 1 + languageIndex; }
    bool isText(int id) const { return id >= 0 && id < eot; }
    // The bytes of a text token, or the name of a special one ("<|endoftext|>").
    std::string tokenText(int id) const;
};

struct LayerNormWeights {
    WeightArray<float> weight;
    WeightArray<float> bias;
};

// y = W x + b with W stored row-major as [out][in]; `bias` may be empty. The matrices of f16
// files stay f16 (`weightHalf`, `weight` empty): half the memory, and widening a slice at a
// time (or in registers) gives the same numbers as widening at load.
struct LinearWeights {
    WeightArray<float> weight;
    WeightArray<std::uint16_t> weightHalf;
    WeightArray<float> bias;
    int in = 0;
    int out = 0;
};

struct AttentionWeights {
    LinearWeights query;
    LinearWeights key;  // no bias
    LinearWeights value;
    LinearWeights out;
};

struct EncoderBlockWeights {
    LayerNormWeights attnLn;
    AttentionWeights attn;
    LayerNormWeights mlpLn;
    LinearWeights fc1;
    LinearWeights fc2;
};

struct DecoderBlockWeights {
    LayerNormWeights attnLn;
    AttentionWeights attn;
    LayerNormWeights crossLn;
    AttentionWeights cross;
    LayerNormWeights mlpLn;
    LinearWeights fc1;
    LinearWeights fc2;
};

struct WhisperModel {
    HyperParameters hparams;
    Vocabulary vocab;
    int filterBins = 0;          // 201 for the 400-point FFT
    std::vector<float> filters;  // [nMels][filterBins]

    WeightArray<float> encoderPositional;  // [nAudioCtx][nAudioState]
    WeightArray<float> conv1Weight;        // [d][nMels * 3], widened from f16 files
    WeightArray<float> conv1Bias;          // [d]
    WeightArray<float> conv2Weight;        // [d][d * 3], widened from f16 files
    WeightArray<float> conv2Bias;          // [d]
    std::vector<EncoderBlockWeights> encoderBlocks;
    LayerNormWeights encoderLnPost;

    WeightArray<float> decoderPositional;  // [nTextCtx][nTextState]
    WeightArray<float> tokenEmbedding;     // [nVocab][nTextState], f32 files
    WeightArray<std::uint16_t> tokenEmbeddingHalf;  // the same, f16 files
    std::vector<DecoderBlockWeights> decoderBlocks;
    LayerNormWeights decoderLn;

    // What the weights above point into: the model's copy of its file and, for tensors that
    // cannot be used as stored (widened ones, or ones the file does not align), an arena.
    ModelBytes bytes;
    WeightArena arena;

    // Reads a ggml model file. Anything unexpected is refused with an error naming the file
    // (`path`) and what is wrong; nothing is read beyond the file's end.
    static std::unique_ptr<WhisperModel> load(const std::string& path, WhisperError& error);
    // The same checks as load() (header, filters, vocabulary, every tensor's name and shape, and
    // that the file holds the bytes each tensor needs) without reading the weights: quick even
    // for the largest models. False with `error` set as load() would set it; the header read
    // goes to `header` when given.
    static bool check(const std::string& path, WhisperError& error, HyperParameters* header = nullptr);
};

// The hyper-parameters a released whisper.cpp model's file states, by the name of its size
// ("tiny", "base", "small", "medium", "large-v3", "large-v3-turbo"; multilingual, f16); nothing
// for another name.
std::optional<HyperParameters> releasedModelSize(const std::string& name);

// The language codes of the model in a folder, from its file's header alone (quick, any
// thread). Empty with `error` set when the folder holds no usable model file.
std::vector<std::string> modelLanguageCodes(const std::string& folder, WhisperError& error);

// The model file inside a model folder: the single "*.bin" file starting with the ggml magic,
// preferring "ggml-*.bin" when there are several. Empty with `error` set when there is none:
// about the folder when it holds no "*.bin" file, else about the file that is not a model.
std::string findModelFile(const std::string& folder, WhisperError& error);

}  // namespace murmo::whisper
