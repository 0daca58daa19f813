#include "whisper/RandomModelWriter.h"

#include "whisper/Half.h"
#include "whisper/TextTokenizer.h"
#include "whisper/WhisperPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace murmo::whisper {

namespace {

// The file's bytes; in a skeleton, the weights are holes kept apart from them: where each lies
// in `bytes` and how long it is.
class Writer {
public:
    std::vector<char> bytes;
    std::vector<std::pair<std::size_t, std::uint64_t>> holes;
    void raw(const void* p, std::size_t n)
    {
        const char* c = static_cast<const char*>(p);
        bytes.insert(bytes.end(), c, c + n);
    }
    void i32(std::int32_t v) { raw(&v, 4); }
    void hole(std::uint64_t n) { holes.emplace_back(bytes.size(), n); }
};

// Gaussian weights, or none at all for a skeleton (its tensors are holes).
struct Generator {
    std::mt19937 random;
    std::normal_distribution<float> normal{0.0f, 1.0f};
    bool skeleton = false;
    explicit Generator(unsigned seed) : random(seed) {}
    std::vector<float> gaussian(std::size_t n, float std, float mean = 0.0f)
    {
        if (skeleton)
            return {};
        std::vector<float> v(n);
        for (auto& x : v)
            x = mean + std * normal(random);
        return v;
    }
};

// A tensor without values is a hole of its size.
void tensor(Writer& w, const std::string& name, const std::vector<std::int32_t>& ne,
            std::vector<float> values, bool half)
{
    w.i32(static_cast<std::int32_t>(ne.size()));
    w.i32(static_cast<std::int32_t>(name.size()));
    w.i32(half ? 1 : 0);
    std::uint64_t count = 1;
    for (auto v : ne) {
        w.i32(v);
        count *= static_cast<std::uint64_t>(v);
    }
    w.raw(name.data(), name.size());
    if (values.empty()) {
        w.hole(count * (half ? 2 : 4));
    } else if (half) {
        for (float v : values) {
            const std::uint16_t h = floatToHalf(v);
            w.raw(&h, 2);
        }
    } else {
        w.raw(values.data(), values.size() * 4);
    }
}

// The 256 single-byte tokens, so " " is token 220 as in the released models.
std::vector<std::string> byteTokens()
{
    std::vector<std::string> tokens;
    for (unsigned char b : byteTokenBytes())
        tokens.emplace_back(1, static_cast<char>(b));
    return tokens;
}

// Token `id` of the written vocabulary: explicit ones first, then the bytes, then distinct
// lower-case words with and without a leading space ("aa", " aa", "ab"...), and past the text
// tokens the special tokens by their names, so programs that look tokens up by text (" " for
// blank suppression, "<|en|>" for a language) find them.
class VocabularyWriter {
public:
    VocabularyWriter(const RandomModelSpec& spec, const Vocabulary& vocab)
        : explicit_(spec.tokens), bytes_(byteTokens()), vocab_(vocab)
    {
    }

    std::string token(int id)
    {
        if (static_cast<size_t>(id) < explicit_.size())
            return explicit_[static_cast<size_t>(id)];
        if (id >= vocab_.eot)
            return special(id);
        if (id < static_cast<int>(bytes_.size()))
            return bytes_[static_cast<size_t>(id)];
        return word(id - static_cast<int>(bytes_.size()));
    }

private:
    static std::string word(int index)
    {
        const bool spaced = index % 2 == 1;
        int n = index / 2;
        int length = 2;
        for (int count = 26 * 26; n >= count; count *= 26, ++length)
            n -= count;
        std::string letters(static_cast<size_t>(length), 'a');
        for (int i = length - 1; i >= 0; --i, n /= 26)
            letters[static_cast<size_t>(i)] = static_cast<char>('a' + n % 26);
        return spaced ? " " + letters : letters;
    }

    std::string special(int id) const
    {
        if (id > vocab_.sot && id < vocab_.translate) {
            const auto& all = whisperLanguages();
            const auto index = static_cast<size_t>(id - vocab_.sot - 1);
            if (index < all.size())
                return "<|" + std::string(all[index].code) + "|>";
        }
        return vocab_.tokenText(id);
    }

    const std::vector<std::string>& explicit_;
    const std::vector<std::string> bytes_;
    const Vocabulary& vocab_;
};

void build(const RandomModelSpec& spec, bool skeleton, Writer& w)
{
    const HyperParameters& hp = spec.hparams;
    const bool half = hp.ftype == 1;
    Generator g(spec.seed);
    g.skeleton = skeleton;
    const std::uint32_t magic = 0x67676d6c;
    w.raw(&magic, 4);
    for (int v : {hp.nVocab, hp.nAudioCtx, hp.nAudioState, hp.nAudioHead, hp.nAudioLayer,
                  hp.nTextCtx, hp.nTextState, hp.nTextHead, hp.nTextLayer, hp.nMels, hp.ftype})
        w.i32(v);

    // Triangular filters over the 201 bins: shape is all the runtime needs from them.
    w.i32(hp.nMels);
    w.i32(201);
    for (int m = 0; m < hp.nMels; ++m) {
        const double centre = (m + 1) * 200.0 / (hp.nMels + 1);
        const double width = 200.0 / (hp.nMels + 1);
        for (int k = 0; k < 201; ++k) {
            const float v = static_cast<float>(std::max(0.0, 1.0 - std::fabs(k - centre) / width) * 0.02);
            w.raw(&v, 4);
        }
    }

    const Vocabulary vocab = Vocabulary::forSize(hp.nVocab);
    const int stored = std::clamp(spec.storedTokenCount, 0, hp.nVocab);
    w.i32(stored);
    VocabularyWriter words(spec, vocab);
    for (int i = 0; i < stored; ++i) {
        const std::string token = words.token(i);
        w.i32(static_cast<std::int32_t>(token.size()));
        w.raw(token.data(), token.size());
    }

    const int da = hp.nAudioState, dt = hp.nTextState;
    auto matrix = [&](const std::string& name, int in, int out, float gain = 1.0f) {
        tensor(w, name, {in, out},
               g.gaussian(static_cast<size_t>(in) * out, gain / std::sqrt(static_cast<float>(in))), half);
    };
    auto vector = [&](const std::string& name, int n, float std, float mean = 0.0f) {
        tensor(w, name, {n}, g.gaussian(static_cast<size_t>(n), std, mean), false);
    };
    auto layerNorm = [&](const std::string& name, int n, float gain = 1.0f) {
        tensor(w, name + ".weight", {n}, g.gaussian(static_cast<size_t>(n), 0.1f * gain, gain), false);
        vector(name + ".bias", n, 0.05f);
    };
    auto attention = [&](const std::string& name, int d) {
        for (const char* part : {"query", "key", "value", "out"}) {
            matrix(name + "." + part + ".weight", d, d);
            if (std::strcmp(part, "key") != 0)
                vector(name + "." + part + ".bias", d, 0.05f);
        }
    };
    auto mlp = [&](const std::string& name, int d) {
        matrix(name + ".mlp.0.weight", d, 4 * d);
        vector(name + ".mlp.0.bias", 4 * d, 0.05f);
        matrix(name + ".mlp.2.weight", 4 * d, d, 0.5f);
        vector(name + ".mlp.2.bias", d, 0.05f);
    };

    if (skeleton) {
        tensor(w, "encoder.positional_embedding", {da, hp.nAudioCtx}, {}, false);
    } else {
        std::vector<float> pos(static_cast<size_t>(hp.nAudioCtx) * da);
        const int half_ = da / 2;
        for (int t = 0; t < hp.nAudioCtx; ++t)
            for (int c = 0; c < da; ++c) {
                const int i = c % std::max(1, half_);
                const double rate = std::exp(-i * std::log(10000.0) / std::max(1, half_ - 1));
                pos[static_cast<size_t>(t) * da + c] =
                    static_cast<float>(c < half_ ? std::sin(t * rate) : std::cos(t * rate));
            }
        tensor(w, "encoder.positional_embedding", {da, hp.nAudioCtx}, pos, false);
    }
    tensor(w, "encoder.conv1.weight", {3, hp.nMels, da},
           g.gaussian(static_cast<size_t>(3) * hp.nMels * da, 4.0f / std::sqrt(3.0f * hp.nMels)), half);
    tensor(w, "encoder.conv1.bias", {1, da}, g.gaussian(static_cast<size_t>(da), 0.05f), false);
    tensor(w, "encoder.conv2.weight", {3, da, da},
           g.gaussian(static_cast<size_t>(3) * da * da, 4.0f / std::sqrt(3.0f * da)), half);
    tensor(w, "encoder.conv2.bias", {1, da}, g.gaussian(static_cast<size_t>(da), 0.05f), false);
    for (int i = 0; i < hp.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        layerNorm(p + ".attn_ln", da);
        attention(p + ".attn", da);
        layerNorm(p + ".mlp_ln", da);
        mlp(p, da);
    }
    layerNorm("encoder.ln_post", da);

    tensor(w, "decoder.positional_embedding", {dt, hp.nTextCtx},
           g.gaussian(static_cast<size_t>(hp.nTextCtx) * dt, 1.0f), false);
    tensor(w, "decoder.token_embedding.weight", {dt, hp.nVocab},
           g.gaussian(static_cast<size_t>(hp.nVocab) * dt, spec.tokenEmbeddingStd), half);
    for (int i = 0; i < hp.nTextLayer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        layerNorm(p + ".attn_ln", dt);
        attention(p + ".attn", dt);
        layerNorm(p + ".cross_attn_ln", dt);
        attention(p + ".cross_attn", dt);
        layerNorm(p + ".mlp_ln", dt);
        mlp(p, dt);
    }
    layerNorm("decoder.ln", dt, spec.finalGain);
}

// Writes the bytes with the holes between them: seeking over a hole leaves it unwritten, and
// the file is given its whole length at the end (a hole may be last).
bool writeFile(const std::string& path, const Writer& w, WhisperError& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::size_t from = 0;
    std::uint64_t length = 0;
    for (const auto& [at, size] : w.holes) {
        out.write(w.bytes.data() + from, static_cast<std::streamsize>(at - from));
        out.seekp(static_cast<std::streamoff>(size), std::ios::cur);
        length += (at - from) + size;
        from = at;
    }
    out.write(w.bytes.data() + from, static_cast<std::streamsize>(w.bytes.size() - from));
    length += w.bytes.size() - from;
    out.close();
    std::error_code ec;
    if (out)
        std::filesystem::resize_file(path, length, ec);
    if (!out || ec) {
        error = {WhisperErrorCode::fileUnwritable, path, {}, {}, {}};
        return false;
    }
    return true;
}

}  // namespace

std::vector<char> buildRandomModel(const RandomModelSpec& spec)
{
    Writer w;
    build(spec, false, w);
    return w.bytes;
}

bool writeRandomModel(const std::string& path, const RandomModelSpec& spec, WhisperError& error)
{
    Writer w;
    build(spec, false, w);
    return writeFile(path, w, error);
}

bool writeModelSkeleton(const std::string& path, const HyperParameters& hparams, WhisperError& error)
{
    RandomModelSpec spec;
    spec.hparams = hparams;
    Writer w;
    build(spec, true, w);
    return writeFile(path, w, error);
}

}  // namespace murmo::whisper
