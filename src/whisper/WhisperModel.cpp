#include "whisper/WhisperModel.h"

#include "whisper/Half.h"
#include "whisper/Kernels.h"
#include "whisper/WhisperPipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <unistd.h>

namespace murmo::whisper {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr int kGgmlTypeF32 = 0;
constexpr int kGgmlTypeF16 = 1;
// whisper.cpp folds a quantisation version into ftype as version * 1000 + type.
constexpr int kQuantVersionFactor = 1000;
// Generous upper bounds that still keep a corrupt header from asking for absurd memory.
constexpr int kMaxState = 8192;
constexpr int kMaxHeads = 128;
constexpr int kMaxLayers = 128;
constexpr int kMaxContext = 8192;
constexpr int kMaxMels = 512;
constexpr std::uint32_t kMaxTokenBytes = 1024;

WhisperError problem(WhisperErrorCode code, std::vector<std::int64_t> values = {},
                     std::vector<std::int64_t> expected = {})
{
    return {code, {}, {}, std::move(values), std::move(expected)};
}

WhisperError tensorProblem(WhisperErrorCode code, const std::string& name,
                           std::vector<std::int64_t> values = {}, std::vector<std::int64_t> expected = {})
{
    return {code, {}, name, std::move(values), std::move(expected)};
}

// Reads little-endian values from the model's copy of its file, or for a check, which skips the
// weights, from the file itself a piece at a time; never past the end, nor past where the file
// ends now when it was cut short since it was opened.
class Reader {
public:
    explicit Reader(const ModelBytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}
    explicit Reader(const ModelFile& file) : fd_(file.descriptor()), size_(file.size()) {}

    std::uint64_t offset() const { return offset_; }
    std::uint64_t remaining() const { return size_ - offset_; }
    bool atEnd() const { return offset_ >= size_; }

    bool bytes(void* out, std::uint64_t n)
    {
        if (n > remaining() || (n > 0 && !copy(static_cast<unsigned char*>(out), n)))
            return false;
        offset_ += n;
        return true;
    }
    bool i32(std::int32_t& v) { return bytes(&v, 4); }
    bool u32(std::uint32_t& v) { return bytes(&v, 4); }
    bool skip(std::uint64_t n)
    {
        if (n > remaining())
            return false;
        offset_ += n;
        return true;
    }

private:
    bool copy(unsigned char* out, std::uint64_t n)
    {
        if (data_) {
            std::memcpy(out, data_ + offset_, n);
            return true;
        }
        std::uint64_t at = offset_;
        while (n > 0) {
            if (at < windowStart_ || at >= windowStart_ + windowLength_) {
                const ssize_t got = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(at));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                windowStart_ = at;
                windowLength_ = static_cast<std::uint64_t>(got);
            }
            const std::uint64_t take = std::min(n, windowStart_ + windowLength_ - at);
            std::memcpy(out, window_.data() + (at - windowStart_), take);
            out += take;
            at += take;
            n -= take;
        }
        return true;
    }

    const unsigned char* data_ = nullptr;
    int fd_ = -1;
    std::uint64_t size_;
    std::uint64_t offset_ = 0;
    std::vector<unsigned char> window_ = std::vector<unsigned char>(data_ ? 0 : 1 << 16);
    std::uint64_t windowStart_ = 0;
    std::uint64_t windowLength_ = 0;
};

struct TensorSlot {
    std::vector<std::int64_t> shape;  // ggml order: shape[0] varies fastest
    WeightArray<float>* data;
    WeightArray<std::uint16_t>* half = nullptr;  // where an f16 tensor is kept as it is
    bool seen = false;
};

// Where one tensor's data is in the file, found by the structural pass before any weight is
// touched.
struct TensorPlacement {
    TensorSlot* slot;
    bool f16;
    std::uint64_t offset;
    std::size_t count;
};

std::vector<std::int64_t> withoutOnes(const std::vector<std::int64_t>& shape)
{
    std::vector<std::int64_t> out;
    for (auto v : shape)
        if (v != 1)
            out.push_back(v);
    return out;
}

class TensorTable {
public:
    void add(const std::string& name, std::vector<std::int64_t> shape, WeightArray<float>& data,
             WeightArray<std::uint16_t>* half = nullptr)
    {
        slots_[name] = TensorSlot{std::move(shape), &data, half};
    }
    void linear(const std::string& prefix, LinearWeights& w, int in, int out, bool hasBias)
    {
        w.in = in;
        w.out = out;
        add(prefix + ".weight", {in, out}, w.weight, &w.weightHalf);
        if (hasBias)
            add(prefix + ".bias", {out}, w.bias);
    }
    void layerNorm(const std::string& prefix, LayerNormWeights& w, int d)
    {
        add(prefix + ".weight", {d}, w.weight);
        add(prefix + ".bias", {d}, w.bias);
    }
    void attention(const std::string& prefix, AttentionWeights& w, int d)
    {
        linear(prefix + ".query", w.query, d, d, true);
        linear(prefix + ".key", w.key, d, d, false);
        linear(prefix + ".value", w.value, d, d, true);
        linear(prefix + ".out", w.out, d, d, true);
    }
    TensorSlot* find(const std::string& name)
    {
        auto it = slots_.find(name);
        return it == slots_.end() ? nullptr : &it->second;
    }
    std::string firstMissing() const
    {
        for (const auto& [name, slot] : slots_)
            if (!slot.seen)
                return name;
        return {};
    }

private:
    std::map<std::string, TensorSlot> slots_;
};

void registerTensors(WhisperModel& m, TensorTable& table)
{
    const auto& hp = m.hparams;
    const int da = hp.nAudioState;
    const int dt = hp.nTextState;
    table.add("encoder.positional_embedding", {da, hp.nAudioCtx}, m.encoderPositional);
    table.add("encoder.conv1.weight", {3, hp.nMels, da}, m.conv1Weight);
    table.add("encoder.conv1.bias", {1, da}, m.conv1Bias);
    table.add("encoder.conv2.weight", {3, da, da}, m.conv2Weight);
    table.add("encoder.conv2.bias", {1, da}, m.conv2Bias);
    m.encoderBlocks.resize(static_cast<size_t>(hp.nAudioLayer));
    for (int i = 0; i < hp.nAudioLayer; ++i) {
        auto& b = m.encoderBlocks[static_cast<size_t>(i)];
        const std::string p = "encoder.blocks." + std::to_string(i);
        table.layerNorm(p + ".attn_ln", b.attnLn, da);
        table.attention(p + ".attn", b.attn, da);
        table.layerNorm(p + ".mlp_ln", b.mlpLn, da);
        table.linear(p + ".mlp.0", b.fc1, da, 4 * da, true);
        table.linear(p + ".mlp.2", b.fc2, 4 * da, da, true);
    }
    table.layerNorm("encoder.ln_post", m.encoderLnPost, da);

    table.add("decoder.positional_embedding", {dt, hp.nTextCtx}, m.decoderPositional);
    table.add("decoder.token_embedding.weight", {dt, hp.nVocab}, m.tokenEmbedding,
              &m.tokenEmbeddingHalf);
    m.decoderBlocks.resize(static_cast<size_t>(hp.nTextLayer));
    for (int i = 0; i < hp.nTextLayer; ++i) {
        auto& b = m.decoderBlocks[static_cast<size_t>(i)];
        const std::string p = "decoder.blocks." + std::to_string(i);
        table.layerNorm(p + ".attn_ln", b.attnLn, dt);
        table.attention(p + ".attn", b.attn, dt);
        table.layerNorm(p + ".cross_attn_ln", b.crossLn, dt);
        table.attention(p + ".cross_attn", b.cross, dt);
        table.layerNorm(p + ".mlp_ln", b.mlpLn, dt);
        table.linear(p + ".mlp.0", b.fc1, dt, 4 * dt, true);
        table.linear(p + ".mlp.2", b.fc2, 4 * dt, dt, true);
    }
    table.layerNorm("decoder.ln", m.decoderLn, dt);
}

bool checkRange(const char* name, int value, int low, int high, WhisperError& error)
{
    if (value >= low && value <= high)
        return true;
    error = {WhisperErrorCode::headerValueOutOfRange, {}, name, {value}, {}};
    return false;
}

bool readHeader(Reader& r, HyperParameters& hp, WhisperError& error)
{
    std::int32_t* fields[] = {&hp.nVocab,    &hp.nAudioCtx,  &hp.nAudioState, &hp.nAudioHead,
                              &hp.nAudioLayer, &hp.nTextCtx, &hp.nTextState,  &hp.nTextHead,
                              &hp.nTextLayer, &hp.nMels,     &hp.ftype};
    for (auto* f : fields) {
        if (!r.i32(*f)) {
            error = problem(WhisperErrorCode::headerTruncated);
            return false;
        }
    }
    if (!checkRange("n_vocab", hp.nVocab, 51864, 51866, error) ||
        !checkRange("n_audio_ctx", hp.nAudioCtx, 1, kMaxContext, error) ||
        !checkRange("n_audio_state", hp.nAudioState, 1, kMaxState, error) ||
        !checkRange("n_audio_head", hp.nAudioHead, 1, kMaxHeads, error) ||
        !checkRange("n_audio_layer", hp.nAudioLayer, 1, kMaxLayers, error) ||
        !checkRange("n_text_ctx", hp.nTextCtx, 8, kMaxContext, error) ||
        !checkRange("n_text_state", hp.nTextState, 1, kMaxState, error) ||
        !checkRange("n_text_head", hp.nTextHead, 1, kMaxHeads, error) ||
        !checkRange("n_text_layer", hp.nTextLayer, 1, kMaxLayers, error) ||
        !checkRange("n_mels", hp.nMels, 1, kMaxMels, error))
        return false;
    if (hp.nAudioState % hp.nAudioHead != 0 || hp.nTextState % hp.nTextHead != 0) {
        error = problem(WhisperErrorCode::stateNotDivisibleByHeads);
        return false;
    }
    const int type = hp.ftype % kQuantVersionFactor;
    if (type != 0 && type != 1) {
        error = problem(WhisperErrorCode::quantisedModel, {type});
        return false;
    }
    hp.ftype = type;
    return true;
}

// Checks every tensor's header and that its data is in the file, noting where the data is.
bool scanTensors(Reader& r, TensorTable& table, std::vector<TensorPlacement>& placements,
                 WhisperError& error)
{
    while (!r.atEnd()) {
        std::int32_t nDims = 0, nameLength = 0, type = 0;
        if (!r.i32(nDims) || !r.i32(nameLength) || !r.i32(type)) {
            error = problem(WhisperErrorCode::tensorHeaderTruncated);
            return false;
        }
        if (nDims < 1 || nDims > 4) {
            error = problem(WhisperErrorCode::tensorDimensionCount, {nDims});
            return false;
        }
        if (nameLength < 1 || nameLength > 256) {
            error = problem(WhisperErrorCode::tensorNameLength, {nameLength});
            return false;
        }
        std::vector<std::int64_t> shape;
        std::int64_t count = 1;
        for (int i = 0; i < nDims; ++i) {
            std::int32_t ne = 0;
            if (!r.i32(ne)) {
                error = problem(WhisperErrorCode::tensorHeaderTruncated);
                return false;
            }
            if (ne < 1 || ne > (1 << 24)) {
                error = problem(WhisperErrorCode::tensorDimensionOutOfRange, {ne});
                return false;
            }
            shape.push_back(ne);
            count *= ne;
            if (count > (std::int64_t(1) << 34)) {
                error = problem(WhisperErrorCode::tensorTooLarge);
                return false;
            }
        }
        std::string name(static_cast<size_t>(nameLength), '\0');
        if (!r.bytes(name.data(), name.size())) {
            error = problem(WhisperErrorCode::tensorNameTruncated);
            return false;
        }
        for (char c : name) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
                error = problem(WhisperErrorCode::tensorNameBytes);
                return false;
            }
        }
        if (type != kGgmlTypeF32 && type != kGgmlTypeF16) {
            error = tensorProblem(WhisperErrorCode::tensorQuantised, name, {type});
            return false;
        }
        TensorSlot* slot = table.find(name);
        if (!slot) {
            error = tensorProblem(WhisperErrorCode::tensorUnknown, name);
            return false;
        }
        if (slot->seen) {
            error = tensorProblem(WhisperErrorCode::tensorRepeated, name);
            return false;
        }
        if (withoutOnes(shape) != withoutOnes(slot->shape)) {
            error = tensorProblem(WhisperErrorCode::tensorShape, name, shape, slot->shape);
            return false;
        }
        const std::uint64_t elementSize = type == kGgmlTypeF32 ? 4 : 2;
        const std::uint64_t byteCount = static_cast<std::uint64_t>(count) * elementSize;
        if (byteCount > r.remaining()) {
            error = tensorProblem(WhisperErrorCode::tensorTruncated, name);
            return false;
        }
        placements.push_back({slot, type == kGgmlTypeF16, r.offset(), static_cast<std::size_t>(count)});
        r.skip(byteCount);
        slot->seen = true;
    }
    const std::string missing = table.firstMissing();
    if (!missing.empty()) {
        error = tensorProblem(WhisperErrorCode::tensorMissing, missing);
        return false;
    }
    return true;
}

// The file does not align its tensors (their names vary in length). f16 matrices are used in
// place wherever they start: the kernels read them bytewise or by unaligned loads. An f32
// tensor (a vector, or a matrix of an f32 file) is used in place when it is aligned, else
// copied, and an f16 tensor the runtime needs in f32 (the convolutions) is widened.
bool usedInPlace(const TensorPlacement& p)
{
    if (p.f16)
        return p.slot->half != nullptr;
    return p.offset % alignof(float) == 0;
}

std::size_t copiedBytes(const TensorPlacement& p)
{
    if (usedInPlace(p))
        return 0;
    const bool staysHalf = p.f16 && p.slot->half;
    return WeightArena::footprint(p.count * (staysHalf ? sizeof(std::uint16_t) : sizeof(float)));
}

// Points every slot at its data: in the model's copy of the file, or in the arena (copied or widened once).
bool placeTensors(WhisperModel& model, const std::vector<TensorPlacement>& placements,
                  WhisperError& error)
{
    std::size_t arenaBytes = 0;
    for (const auto& p : placements)
        arenaBytes += copiedBytes(p);
    if (!model.arena.reserve(arenaBytes)) {
        error = problem(WhisperErrorCode::notEnoughMemory);
        return false;
    }
    const unsigned char* base = model.bytes.data();
    for (const auto& p : placements) {
        const unsigned char* source = base + p.offset;
        if (usedInPlace(p)) {
            if (p.f16)
                *p.slot->half = {reinterpret_cast<const std::uint16_t*>(source), p.count};
            else
                *p.slot->data = {reinterpret_cast<const float*>(source), p.count};
        } else if (p.f16 && p.slot->half) {
            std::uint16_t* out = model.arena.allocate<std::uint16_t>(p.count);
            std::memcpy(out, source, p.count * sizeof(std::uint16_t));
            *p.slot->half = {out, p.count};
        } else if (p.f16) {
            float* out = model.arena.allocate<float>(p.count);
            constexpr std::size_t kChunk = 4096;
            std::uint16_t halves[kChunk];
            for (std::size_t i = 0; i < p.count; i += kChunk) {
                const std::size_t n = std::min(kChunk, p.count - i);
                std::memcpy(halves, source + i * sizeof(std::uint16_t), n * sizeof(std::uint16_t));
                widenF16(halves, out + i, static_cast<int>(n));
            }
            *p.slot->data = {out, p.count};
        } else {
            float* out = model.arena.allocate<float>(p.count);
            std::memcpy(out, source, p.count * sizeof(float));
            *p.slot->data = {out, p.count};
        }
        if (!usedInPlace(p))
            model.bytes.release(p.offset, p.count * (p.f16 ? 2 : 4));
    }
    return true;
}

bool hasModelMagic(Reader& r, WhisperError& why)
{
    std::uint32_t magic = 0;
    if (!r.u32(magic) || magic != kGgmlMagic) {
        why = problem(WhisperErrorCode::modelFileWrongMagic);
        return false;
    }
    return true;
}

std::unique_ptr<WhisperModel> readModel(const std::string& path, bool withWeights, WhisperError& error)
{
    auto fail = [&](WhisperError why) {
        error = std::move(why);
        error.path = path;
        return nullptr;
    };
    auto model = std::make_unique<WhisperModel>();
    WhisperError why;
    ModelFile file;
    if (!file.open(path, why.code) || (withWeights && !model->bytes.load(file, why.code)))
        return fail(why);
    Reader r = withWeights ? Reader(model->bytes) : Reader(file);
    if (!hasModelMagic(r, why))
        return fail(why);

    if (!readHeader(r, model->hparams, why))
        return fail(why);
    const auto& hp = model->hparams;
    model->vocab = Vocabulary::forSize(hp.nVocab);

    std::int32_t filterMels = 0, filterBins = 0;
    if (!r.i32(filterMels) || !r.i32(filterBins))
        return fail(problem(WhisperErrorCode::filtersTruncated));
    if (filterMels != hp.nMels || filterBins != 201)
        return fail(problem(WhisperErrorCode::filterShape, {filterMels, filterBins}, {hp.nMels, 201}));
    model->filterBins = filterBins;
    model->filters.resize(static_cast<size_t>(filterMels) * static_cast<size_t>(filterBins));
    if (!r.bytes(model->filters.data(), model->filters.size() * sizeof(float)))
        return fail(problem(WhisperErrorCode::filtersTruncated));

    std::int32_t nTokens = 0;
    if (!r.i32(nTokens))
        return fail(problem(WhisperErrorCode::vocabularyMissing));
    // Converters differ in whether they store strings for special tokens; those are named by
    // id, so anything up to the vocabulary size is accepted.
    if (nTokens < 0 || nTokens > hp.nVocab)
        return fail(problem(WhisperErrorCode::vocabularyTooLarge, {nTokens}, {hp.nVocab}));
    model->vocab.tokens.resize(static_cast<size_t>(nTokens));
    for (auto& token : model->vocab.tokens) {
        std::uint32_t length = 0;
        if (!r.u32(length))
            return fail(problem(WhisperErrorCode::vocabularyTruncated));
        if (length > kMaxTokenBytes)
            return fail(problem(WhisperErrorCode::vocabularyEntryTooLong, {length}));
        if (length > r.remaining())
            return fail(problem(WhisperErrorCode::vocabularyTruncated));
        token.resize(length);
        if (!r.bytes(token.data(), length))
            return fail(problem(WhisperErrorCode::vocabularyTruncated));
    }

    TensorTable table;
    registerTensors(*model, table);
    std::vector<TensorPlacement> placements;
    if (!scanTensors(r, table, placements, why))
        return fail(why);
    if (withWeights && !placeTensors(*model, placements, why))
        return fail(why);
    return model;
}

}  // namespace

Vocabulary Vocabulary::forSize(int nVocab)
{
    Vocabulary v;
    v.nVocab = nVocab;
    v.multilingual = nVocab >= 51865;
    v.eot = 50256;
    v.sot = 50257;
    v.translate = 50357;
    v.transcribe = 50358;
    v.startOfLm = 50359;
    v.startOfPrev = 50360;
    v.noSpeech = 50361;
    v.noTimestamps = 50362;
    v.timestampBegin = 50363;
    if (v.multilingual) {
        v.languageCount = nVocab - 51765 - 1;
        const int shift = v.languageCount - 98;
        v.eot += 1;
        v.sot += 1;
        for (int* id : {&v.translate, &v.transcribe, &v.startOfLm, &v.startOfPrev, &v.noSpeech,
                        &v.noTimestamps, &v.timestampBegin})
            *id += shift;
    }
    return v;
}

std::string Vocabulary::tokenText(int id) const
{
    if (id >= 0 && id < eot)
        return static_cast<size_t>(id) < tokens.size() ? tokens[static_cast<size_t>(id)]
                                                       : std::string();
    if (id == eot)
        return "<|endoftext|>";
    if (id == sot)
        return "<|startoftranscript|>";
    if (id == translate)
        return "<|translate|>";
    if (id == transcribe)
        return "<|transcribe|>";
    if (id == startOfLm)
        return "<|startoflm|>";
    if (id == startOfPrev)
        return "<|startofprev|>";
    if (id == noSpeech)
        return "<|nospeech|>";
    if (id == noTimestamps)
        return "<|notimestamps|>";
    if (id >= timestampBegin && id < nVocab) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "<|%.2f|>", (id - timestampBegin) * 0.02);
        return buffer;
    }
    if (id > sot && id < translate)
        return "<|language" + std::to_string(id - sot - 1) + "|>";
    return {};
}

std::unique_ptr<WhisperModel> WhisperModel::load(const std::string& path, WhisperError& error)
{
    return readModel(path, true, error);
}

bool WhisperModel::check(const std::string& path, WhisperError& error, HyperParameters* header)
{
    auto model = readModel(path, false, error);
    if (model && header)
        *header = model->hparams;
    return model != nullptr;
}

std::optional<HyperParameters> releasedModelSize(const std::string& name)
{
    struct Size {
        const char* name;
        int state, heads, audioLayers, textLayers, mels, vocab;
    };
    static constexpr Size kSizes[] = {
        {"tiny", 384, 6, 4, 4, 80, 51865},
        {"base", 512, 8, 6, 6, 80, 51865},
        {"small", 768, 12, 12, 12, 80, 51865},
        {"medium", 1024, 16, 24, 24, 80, 51865},
        {"large-v3", 1280, 20, 32, 32, 128, 51866},
        {"large-v3-turbo", 1280, 20, 32, 4, 128, 51866},  // the decoder cut to four layers
    };
    for (const auto& s : kSizes) {
        if (name != s.name)
            continue;
        HyperParameters hp;
        hp.nVocab = s.vocab;
        hp.nAudioCtx = 1500;
        hp.nAudioState = hp.nTextState = s.state;
        hp.nAudioHead = hp.nTextHead = s.heads;
        hp.nAudioLayer = s.audioLayers;
        hp.nTextCtx = 448;
        hp.nTextLayer = s.textLayers;
        hp.nMels = s.mels;
        hp.ftype = 1;
        return hp;
    }
    return std::nullopt;
}

std::vector<std::string> Vocabulary::languageCodes() const
{
    if (!multilingual)
        return {"en"};
    std::vector<std::string> codes;
    const auto& all = whisperLanguages();
    for (int i = 0; i < languageCount && i < static_cast<int>(all.size()); ++i)
        codes.emplace_back(all[static_cast<size_t>(i)].code);
    return codes;
}

std::vector<std::string> modelLanguageCodes(const std::string& folder, WhisperError& error)
{
    const std::string path = findModelFile(folder, error);
    if (path.empty())
        return {};
    ModelFile file;
    WhisperError why;
    HyperParameters hp;
    bool ok = file.open(path, why.code);
    if (ok) {
        Reader r(file);
        ok = hasModelMagic(r, why) && readHeader(r, hp, why);
    }
    if (!ok) {
        error = std::move(why);
        error.path = path;
        return {};
    }
    return Vocabulary::forSize(hp.nVocab).languageCodes();
}

std::string findModelFile(const std::string& folder, WhisperError& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        error = {WhisperErrorCode::modelFolderMissing, folder, {}, {}, {}};
        return {};
    }
    // "ggml-*.bin" first, then by name.
    const auto preferred = [](const fs::path& a, const fs::path& b) {
        const bool ga = a.filename().string().rfind("ggml-", 0) == 0;
        const bool gb = b.filename().string().rfind("ggml-", 0) == 0;
        if (ga != gb)
            return ga;
        return a.filename() < b.filename();
    };
    std::vector<fs::path> candidates;
    // "*.bin" files that are no model: named when there is no model, since they are there.
    std::vector<std::pair<fs::path, WhisperErrorCode>> refused;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".bin" || !it->is_regular_file(ec))
            continue;
        std::FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) {
            refused.emplace_back(p, WhisperErrorCode::modelFileUnopenable);
            continue;
        }
        std::uint32_t magic = 0;
        const bool isModel = std::fread(&magic, 4, 1, f) == 1 && magic == kGgmlMagic;
        std::fclose(f);
        if (isModel)
            candidates.push_back(p);
        else
            refused.emplace_back(p, WhisperErrorCode::modelFileWrongMagic);
    }
    if (candidates.empty()) {
        if (refused.empty()) {
            error = {WhisperErrorCode::modelFolderWithoutModel, folder, {}, {}, {}};
        } else {
            const auto first = std::min_element(refused.begin(), refused.end(), [&](const auto& a, const auto& b) {
                return preferred(a.first, b.first);
            });
            error = {first->second, first->first.string(), {}, {}, {}};
        }
        return {};
    }
    std::sort(candidates.begin(), candidates.end(), preferred);
    return candidates.front().string();
}

}  // namespace murmo::whisper
