// Malformed model files are refused with the reason, never a crash or a read past the end.

#include "RandomModelSupport.h"

#include "whisper/WhisperModel.h"
#include "whisper/WhisperPipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>

using namespace murmo::whisper;
using namespace murmo::whisper::testing;

namespace {

std::vector<char> validModel(int ftype = 0)
{
    auto spec = smallSpec(51865, 80, 8);
    spec.hparams.ftype = ftype;
    return buildRandomModel(spec);
}

// Offsets inside the file: header fields, then the start of the tensor records.
constexpr std::size_t kVocabHeaderOffset = 4 + 11 * 4;
std::size_t headerField(int index) { return 4 + static_cast<std::size_t>(index) * 4; }
std::size_t firstTensorOffset(const std::vector<char>& bytes)
{
    std::size_t offset = kVocabHeaderOffset + 8 + 80 * 201 * 4;
    std::int32_t count;
    std::memcpy(&count, bytes.data() + offset, 4);
    offset += 4;
    for (int i = 0; i < count; ++i) {
        std::uint32_t length;
        std::memcpy(&length, bytes.data() + offset, 4);
        offset += 4 + length;
    }
    return offset;
}

void put32(std::vector<char>& bytes, std::size_t offset, std::int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// The error of loading the bytes as "model.bin", its path left out.
WhisperError loadError(const std::vector<char>& bytes, bool& loaded)
{
    TempDir dir;
    writeBytes(dir.file("model.bin"), bytes);
    WhisperError error;
    loaded = WhisperModel::load(dir.file("model.bin"), error) != nullptr;
    if (!loaded) {
        EXPECT_EQ(error.path, dir.file("model.bin"));
    }
    // The check without the weights comes to the same verdict for the same reason.
    WhisperError checkError;
    EXPECT_EQ(WhisperModel::check(dir.file("model.bin"), checkError), loaded);
    EXPECT_EQ(checkError, error);
    error.path.clear();
    return error;
}

}  // namespace

TEST(WhisperLoader, ValidFilesLoadInBothPrecisions)
{
    for (int ftype : {0, 1}) {
        bool loaded = false;
        const WhisperError error = loadError(validModel(ftype), loaded);
        EXPECT_TRUE(loaded) << error;
    }
}

TEST(WhisperLoader, RefusesMalformedFilesWithAClearReason)
{
    using enum WhisperErrorCode;
    const std::vector<char> good = validModel();
    const std::size_t tensor = firstTensorOffset(good);
    const std::string firstTensor = "encoder.positional_embedding";
    auto is = [](WhisperErrorCode code, std::vector<std::int64_t> values = {}, std::vector<std::int64_t> expected = {}) {
        return WhisperError{code, {}, {}, std::move(values), std::move(expected)};
    };
    auto about = [](WhisperErrorCode code, const std::string& name, std::vector<std::int64_t> values = {},
                    std::vector<std::int64_t> expected = {}) {
        return WhisperError{code, {}, name, std::move(values), std::move(expected)};
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> corrupt;
        WhisperError expected;
    };
    const std::vector<Case> cases = {
        {"empty file", [](auto& b) { b.clear(); }, is(modelFileWrongMagic)},
        {"bad magic", [](auto& b) { b[0] = 'x'; }, is(modelFileWrongMagic)},
        {"cut in the header", [](auto& b) { b.resize(20); }, is(headerTruncated)},
        {"cut in the filters", [](auto& b) { b.resize(kVocabHeaderOffset + 100); }, is(filtersTruncated)},
        {"cut in the vocabulary", [tensor](auto& b) { b.resize(tensor - 3); }, is(vocabularyTruncated)},
        {"cut in tensor data", [](auto& b) { b.resize(b.size() - 10); }, about(tensorTruncated, "decoder.ln.bias")},
        {"cut between tensors", [tensor](auto& b) { b.resize(tensor); }, about(tensorMissing, "decoder.blocks.0.attn.key.weight")},
        {"quantised ftype", [](auto& b) { put32(b, headerField(10), 2); }, is(quantisedModel, {2})},
        {"quantised tensor", [tensor](auto& b) { put32(b, tensor + 8, 8); }, about(tensorQuantised, firstTensor, {8})},
        {"unknown tensor type", [tensor](auto& b) { put32(b, tensor + 8, 99); }, about(tensorQuantised, firstTensor, {99})},
        {"absurd vocabulary size", [](auto& b) { put32(b, headerField(0), 1 << 30); },
         about(headerValueOutOfRange, "n_vocab", {1 << 30})},
        {"absurd state", [](auto& b) { put32(b, headerField(2), 1 << 30); },
         about(headerValueOutOfRange, "n_audio_state", {1 << 30})},
        {"negative layers", [](auto& b) { put32(b, headerField(4), -1); }, about(headerValueOutOfRange, "n_audio_layer", {-1})},
        {"heads not dividing", [](auto& b) { put32(b, headerField(3), 3); }, is(stateNotDivisibleByHeads)},
        {"filters of another size", [](auto& b) { put32(b, kVocabHeaderOffset + 4, 200); },
         is(filterShape, {80, 200}, {80, 201})},
        {"too many tokens", [](auto& b) { put32(b, kVocabHeaderOffset + 8 + 80 * 201 * 4, 60000); },
         is(vocabularyTooLarge, {60000}, {51865})},
        {"absurd token length", [](auto& b) { put32(b, kVocabHeaderOffset + 12 + 80 * 201 * 4, -1); },
         is(vocabularyEntryTooLong, {0xffffffff})},
        {"wrong tensor shape", [tensor](auto& b) { put32(b, tensor + 12, 7); }, about(tensorShape, firstTensor, {7, 48}, {8, 48})},
        {"absurd tensor dimension", [tensor](auto& b) { put32(b, tensor + 12, 1 << 30); },
         is(tensorDimensionOutOfRange, {1 << 30})},
        {"absurd dimension count", [tensor](auto& b) { put32(b, tensor, 9); }, is(tensorDimensionCount, {9})},
        {"absurd name length", [tensor](auto& b) { put32(b, tensor + 4, 1 << 20); }, is(tensorNameLength, {1 << 20})},
        {"unknown tensor", [tensor](auto& b) { b[tensor + 12 + 8] = 'X'; }, about(tensorUnknown, "Xncoder.positional_embedding")},
        {"duplicate tensor",
         [](auto& b) {
             // Append a copy of the last record: the final layer norm bias (8 f32 values).
             const std::string name = "decoder.ln.bias";
             std::vector<char> record(12 + 4 + name.size() + 32, 0);
             put32(record, 0, 1);
             put32(record, 4, static_cast<std::int32_t>(name.size()));
             put32(record, 8, 0);
             put32(record, 12, 8);
             std::memcpy(record.data() + 16, name.data(), name.size());
             b.insert(b.end(), record.begin(), record.end());
         },
         about(tensorRepeated, "decoder.ln.bias")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = good;
        c.corrupt(bytes);
        bool loaded = true;
        const WhisperError error = loadError(bytes, loaded);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error, c.expected);
    }
}

TEST(WhisperLoader, SurvivesEveryTruncationAndRandomDamage)
{
    const std::vector<char> good = validModel();
    TempDir dir;
    const std::string path = dir.file("model.bin");
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < 300; ++n)
        lengths.push_back(n);
    for (std::size_t n = 300; n < good.size(); n += good.size() / 97)
        lengths.push_back(n);
    for (std::size_t n : lengths) {
        writeBytes(path, std::vector<char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        WhisperError error;
        EXPECT_EQ(WhisperModel::load(path, error), nullptr) << n;
        EXPECT_TRUE(error);
    }
    // Damage in the header, filters, vocabulary and tensor headers: either a clean refusal
    // or a model (a damaged weight value is still a number).
    std::mt19937 random(7);
    const std::size_t tensor = firstTensorOffset(good);
    for (int i = 0; i < 150; ++i) {
        std::vector<char> bytes = good;
        for (int k = 0; k < 4; ++k) {
            const std::size_t at = random() % (tensor + 4096);
            bytes[at] = static_cast<char>(random());
        }
        writeBytes(path, bytes);
        WhisperError error;
        const auto model = WhisperModel::load(path, error);
        EXPECT_TRUE(model || error);
    }
}

TEST(WhisperLoader, FindsTheModelFileInAFolder)
{
    TempDir dir;
    WhisperError error;
    EXPECT_EQ(findModelFile(dir.file("missing"), error), "");
    EXPECT_EQ(error, (WhisperError{WhisperErrorCode::modelFolderMissing, dir.file("missing"), {}, {}, {}}));

    EXPECT_EQ(findModelFile(dir.path(), error), "");
    EXPECT_EQ(error, (WhisperError{WhisperErrorCode::modelFolderWithoutModel, dir.path(), {}, {}, {}}));

    // A partial download is passed over; a "*.bin" file that is not a model is named for what
    // it is, not as if the folder held no file (a "ggml-*.bin" one first).
    writeBytes(dir.file("ggml-tiny.bin.part"), validModel());
    writeBytes(dir.file("notes.bin"), {'n', 'o', 'p', 'e'});
    EXPECT_EQ(findModelFile(dir.path(), error), "");
    EXPECT_EQ(error, (WhisperError{WhisperErrorCode::modelFileWrongMagic, dir.file("notes.bin"), {}, {}, {}}));
    writeBytes(dir.file("ggml-base.bin"), std::vector<char>(4096, '\x5a'));
    EXPECT_EQ(findModelFile(dir.path(), error), "");
    EXPECT_EQ(error, (WhisperError{WhisperErrorCode::modelFileWrongMagic, dir.file("ggml-base.bin"), {}, {}, {}}));

    writeBytes(dir.file("model.bin"), validModel());
    EXPECT_EQ(findModelFile(dir.path(), error), dir.file("model.bin"));
    writeBytes(dir.file("ggml-tiny.bin"), validModel());
    EXPECT_EQ(findModelFile(dir.path(), error), dir.file("ggml-tiny.bin"));
}

TEST(WhisperLoader, PipelineConstructionReportsFailures)
{
    TempDir dir;
    PipelineConfiguration configuration;
    configuration.modelFolder = dir.path();
    auto load = createWhisperPipeline(configuration);
    EXPECT_FALSE(load.pipeline);
    EXPECT_EQ(load.error, (WhisperError{WhisperErrorCode::modelFolderWithoutModel, dir.path(), {}, {}, {}}));

    std::vector<char> bytes = validModel();
    bytes.resize(bytes.size() / 2);
    writeBytes(dir.file("ggml-base.bin"), bytes);
    load = createWhisperPipeline(configuration);
    EXPECT_FALSE(load.pipeline);
    EXPECT_EQ(load.error.code, WhisperErrorCode::tensorTruncated) << load.error;
    EXPECT_EQ(load.error.path, dir.file("ggml-base.bin"));

    writeBytes(dir.file("ggml-base.bin"), validModel());
    configuration.download = true;
    load = createWhisperPipeline(configuration);
    EXPECT_FALSE(load.pipeline);
    EXPECT_EQ(load.error.code, WhisperErrorCode::downloadRequested);

    configuration.download = false;
    load = createWhisperPipeline(configuration);
    ASSERT_TRUE(load.pipeline) << load.error;
    EXPECT_EQ(load.pipeline->supportedLanguageCodes().size(), 99u);
}

TEST(WhisperLoader, AcceptsStringsStoredForSpecialTokens)
{
    // Some converters also store the English-only vocabulary's <|endoftext|> string.
    auto spec = smallSpec(51864, 80, 8);
    spec.storedTokenCount = 50257;
    TempDir dir;
    writeBytes(dir.file("model.bin"), buildRandomModel(spec));
    WhisperError error;
    const auto model = WhisperModel::load(dir.file("model.bin"), error);
    ASSERT_TRUE(model) << error;
    EXPECT_EQ(model->vocab.eot, 50256);
    EXPECT_EQ(model->vocab.tokenText(50256), "<|endoftext|>");
    EXPECT_FALSE(model->vocab.isText(50256));
}

TEST(WhisperLoader, RandomModelsHoldAVocabularyShapedLikeARealOne)
{
    // Programs that look tokens up by text (" " for blank suppression, a language by "<|en|>")
    // must find them in a random model too.
    auto spec = smallSpec(51865, 80, 8);
    spec.storedTokenCount = 51865;
    TempDir dir;
    writeBytes(dir.file("model.bin"), buildRandomModel(spec));
    WhisperError error;
    const auto model = WhisperModel::load(dir.file("model.bin"), error);
    ASSERT_TRUE(model) << error;
    const auto& tokens = model->vocab.tokens;
    ASSERT_EQ(tokens.size(), 51865u);
    EXPECT_EQ(tokens[220], " ");
    EXPECT_EQ(tokens[0], "!");
    std::set<std::string> singleBytes;
    for (int id = 0; id < 256; ++id)
        singleBytes.insert(tokens[static_cast<size_t>(id)]);
    EXPECT_EQ(singleBytes.size(), 256u);
    EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size()) << "every token distinct";
    const auto& v = model->vocab;
    EXPECT_EQ(tokens[static_cast<size_t>(v.eot)], "<|endoftext|>");
    EXPECT_EQ(tokens[static_cast<size_t>(v.sot)], "<|startoftranscript|>");
    EXPECT_EQ(tokens[static_cast<size_t>(v.languageToken(0))], "<|en|>");
    EXPECT_EQ(tokens[static_cast<size_t>(v.transcribe)], "<|transcribe|>");
    EXPECT_EQ(tokens[static_cast<size_t>(v.noTimestamps)], "<|notimestamps|>");
    EXPECT_EQ(tokens[static_cast<size_t>(v.timestampBegin)], "<|0.00|>");
    for (int id = 256; id < v.eot; ++id)
        ASSERT_EQ(tokens[static_cast<size_t>(id)].find('<'), std::string::npos) << id;
}
