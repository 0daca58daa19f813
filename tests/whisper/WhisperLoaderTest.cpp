// Malformed model files are refused with a message, never a crash or a read past the end.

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

std::string loadError(const std::vector<char>& bytes, bool& loaded)
{
    TempDir dir;
    writeBytes(dir.file("model.bin"), bytes);
    std::string error;
    loaded = WhisperModel::load(dir.file("model.bin"), error) != nullptr;
    // The check without the weights comes to the same verdict for the same reason.
    std::string checkError;
    EXPECT_EQ(WhisperModel::check(dir.file("model.bin"), checkError), loaded);
    EXPECT_EQ(checkError, error);
    return error;
}

}  // namespace

TEST(WhisperLoader, ValidFilesLoadInBothPrecisions)
{
    for (int ftype : {0, 1}) {
        bool loaded = false;
        const std::string error = loadError(validModel(ftype), loaded);
        EXPECT_TRUE(loaded) << error;
    }
}

TEST(WhisperLoader, RefusesMalformedFilesWithAClearReason)
{
    const std::vector<char> good = validModel();
    const std::size_t tensor = firstTensorOffset(good);
    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> corrupt;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"empty file", [](auto& b) { b.clear(); }, "wrong magic"},
        {"bad magic", [](auto& b) { b[0] = 'x'; }, "wrong magic"},
        {"cut in the header", [](auto& b) { b.resize(20); }, "ends inside its header"},
        {"cut in the filters", [](auto& b) { b.resize(kVocabHeaderOffset + 100); }, "mel filters"},
        {"cut in the vocabulary", [tensor](auto& b) { b.resize(tensor - 3); }, "vocabulary"},
        {"cut in tensor data", [](auto& b) { b.resize(b.size() - 10); }, "truncated"},
        {"cut between tensors", [tensor](auto& b) { b.resize(tensor); }, "missing"},
        {"quantised ftype", [](auto& b) { put32(b, headerField(10), 2); }, "quantised model (q4_0)"},
        {"quantised tensor", [tensor](auto& b) { put32(b, tensor + 8, 8); }, "q8_0"},
        {"unknown tensor type", [tensor](auto& b) { put32(b, tensor + 8, 99); }, "type 99"},
        {"absurd vocabulary size", [](auto& b) { put32(b, headerField(0), 1 << 30); }, "n_vocab"},
        {"absurd state", [](auto& b) { put32(b, headerField(2), 1 << 30); }, "n_audio_state"},
        {"negative layers", [](auto& b) { put32(b, headerField(4), -1); }, "n_audio_layer"},
        {"heads not dividing", [](auto& b) { put32(b, headerField(3), 3); }, "divisible"},
        {"filters of another size", [](auto& b) { put32(b, kVocabHeaderOffset + 4, 200); }, "mel filters"},
        {"too many tokens", [](auto& b) { put32(b, kVocabHeaderOffset + 8 + 80 * 201 * 4, 60000); }, "vocabulary holds"},
        {"absurd token length", [](auto& b) { put32(b, kVocabHeaderOffset + 12 + 80 * 201 * 4, -1); }, "bytes long"},
        {"wrong tensor shape", [tensor](auto& b) { put32(b, tensor + 12, 7); }, "has the shape"},
        {"absurd tensor dimension", [tensor](auto& b) { put32(b, tensor + 12, 1 << 30); }, "out of range"},
        {"absurd dimension count", [tensor](auto& b) { put32(b, tensor, 9); }, "dimensions"},
        {"absurd name length", [tensor](auto& b) { put32(b, tensor + 4, 1 << 20); }, "name"},
        {"unknown tensor", [tensor](auto& b) { b[tensor + 12 + 8] = 'X'; }, "unknown tensor"},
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
         "appears twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = good;
        c.corrupt(bytes);
        bool loaded = true;
        const std::string error = loadError(bytes, loaded);
        EXPECT_FALSE(loaded);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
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
        std::string error;
        EXPECT_EQ(WhisperModel::load(path, error), nullptr) << n;
        EXPECT_FALSE(error.empty());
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
        std::string error;
        const auto model = WhisperModel::load(path, error);
        EXPECT_TRUE(model || !error.empty());
    }
}

TEST(WhisperLoader, FindsTheModelFileInAFolder)
{
    TempDir dir;
    std::string error;
    EXPECT_EQ(findModelFile(dir.file("missing"), error), "");
    EXPECT_NE(error.find("does not exist"), std::string::npos);

    EXPECT_EQ(findModelFile(dir.path(), error), "");
    EXPECT_NE(error.find("holds no ggml model file"), std::string::npos);

    // A partial download and a file that is not a model are passed over.
    writeBytes(dir.file("ggml-tiny.bin.part"), validModel());
    writeBytes(dir.file("notes.bin"), {'n', 'o', 'p', 'e'});
    EXPECT_EQ(findModelFile(dir.path(), error), "");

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
    EXPECT_NE(load.error.find("holds no ggml model file"), std::string::npos);

    std::vector<char> bytes = validModel();
    bytes.resize(bytes.size() / 2);
    writeBytes(dir.file("ggml-base.bin"), bytes);
    load = createWhisperPipeline(configuration);
    EXPECT_FALSE(load.pipeline);
    EXPECT_NE(load.error.find("truncated"), std::string::npos) << load.error;

    writeBytes(dir.file("ggml-base.bin"), validModel());
    configuration.download = true;
    load = createWhisperPipeline(configuration);
    EXPECT_FALSE(load.pipeline);
    EXPECT_NE(load.error.find("does not download"), std::string::npos);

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
    std::string error;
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
    std::string error;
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
