// The text tokenizer against the vocabulary of the fixture model and against small vocabularies
// that show how the pieces are cut and merged.

#include "FixtureSupport.h"

#include "whisper/TextTokenizer.h"

#include <gtest/gtest.h>

using namespace murmo::whisper;
using namespace murmo::whisper::testing;

namespace {

std::string joinedBytes(const Vocabulary& vocab, const std::vector<int>& ids)
{
    std::string bytes;
    for (int id : ids)
        bytes += vocab.tokenText(id);
    return bytes;
}

const Vocabulary& fixtureVocabulary()
{
    static const Vocabulary vocab = [] {
        WhisperError error;
        auto model = WhisperModel::load(fixture("model-f32.bin"), error);
        EXPECT_TRUE(model) << error;
        return model ? model->vocab : Vocabulary{};
    }();
    return vocab;
}

// The byte tokens in their places, `merges` from id 256 on, nothing else.
Vocabulary smallVocabulary(const std::vector<std::string>& merges)
{
    Vocabulary vocab = Vocabulary::forSize(51865);
    vocab.tokens.assign(static_cast<std::size_t>(vocab.eot), std::string());
    const auto& bytes = byteTokenBytes();
    for (std::size_t id = 0; id < bytes.size(); ++id)
        vocab.tokens[id] = std::string(1, static_cast<char>(bytes[id]));
    for (std::size_t i = 0; i < merges.size(); ++i)
        vocab.tokens[256 + i] = merges[i];
    return vocab;
}

int byteId(unsigned char byte)
{
    const auto& bytes = byteTokenBytes();
    return static_cast<int>(std::find(bytes.begin(), bytes.end(), byte) - bytes.begin());
}

}  // namespace

// Ids from an independent implementation of the same byte-pair encoding (the pre-tokenizer's
// regular expression on a real regex engine) over the fixture's token list.
TEST(TextTokenizer, EncodesAsTheModelsTokenizerOverTheFixtureVocabulary)
{
    struct Case {
        const char* text;
        std::vector<int> ids;
        // The fixture's file stores the byte tokens of characters split across tokens as
        // U+FFFD, so those ids are right but their stored text is not the input's.
        bool storedIntact = true;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" the", {264}},
        {" Murmo", {9373, 3280}},
        {"Hello world", {15947, 1002}},
        {"don't they're I'LL we've", {13966, 380, 436, 434, 286, 6, 24010, 321, 600}},
        {"12345 apples", {4762, 18, 8465, 16814}},
        {"a  b\n\nc \t d   ", {64, 220, 272, 198, 198, 66, 220, 197, 274, 220, 220, 220}},
        {"e-mail: test@example.com", {68, 12, 11799, 25, 1500, 31, 3121, 335, 781, 13, 1112}},
        {"x''s ...!? (yes)", {87, 15025, 82, 1097, 7323, 522, 2346, 8}},
        {" Kubernetes PostgreSQL OAuth2", {23145, 10223, 33248, 39934, 48424, 2910, 17}},
        {"Zürich café naïve", {57, 1655, 480, 25118, 1667, 15487, 303}},
        {"Größe straße", {20038, 973, 11451, 2148, 11451}},
        {"Привет, мир!", {43971, 31259, 11, 20536, 0}},
        {"ελληνικά", {2080, 14870, 39452, 35085}},
        {"日本語のテキスト",
         {162, 245, 98, 162, 250, 105, 164, 103, 252, 159, 223, 106, 159, 225, 228, 159, 224, 255, 159, 224, 117,
          159, 225, 230},
         false},
        {"\u00a0nbsp", {126, 254, 77, 22424}, false},
    };
    const Vocabulary& vocab = fixtureVocabulary();
    const TextTokenizer tokenizer(vocab);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<int> ids = tokenizer.encode(c.text);
        EXPECT_EQ(ids, c.ids);
        if (c.storedIntact) {
            EXPECT_EQ(joinedBytes(vocab, ids), c.text);
        }
    }
}

TEST(TextTokenizer, CutsTextIntoPiecesBeforeMerging)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"Hello, world!", {"Hello", ",", " world", "!"}},
        {"it's they'll I'D", {"it", "'s", " they", "'ll", " I", "'", "D"}},
        {"v2.10 x86", {"v", "2", ".", "10", " x", "86"}},
        // A whitespace run leaves one space to the word after it; a line break stays apart.
        {"a   b\nc\n", {"a", "  ", " b", "\n", "c", "\n"}},
        {"end  ", {"end", "  "}},
        {" \u00e9t\u00e9 \u4e2d\u6587", {" \u00e9t\u00e9", " \u4e2d\u6587"}},
        // A byte that starts no character is a symbol of its own.
        {"a\xff\xfe b", {"a", "\xff\xfe", " b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto pieces = TextTokenizer::pretokenize(c.text);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces);
    }
}

TEST(TextTokenizer, MergesTheEarliestTokenFirstAndFallsBackToBytes)
{
    // "bc" is older than "ab": the pair merge gives "a" + "bc", where matching the longest
    // token from the left would give "ab" + "c".
    Vocabulary vocab = smallVocabulary({"bc", "ab", " x", " xy"});
    // A damaged byte token (stored as U+FFFD) still has its place.
    vocab.tokens[static_cast<std::size_t>(byteId(0xC3))] = "\xEF\xBF\xBD";
    const TextTokenizer tokenizer(vocab);
    EXPECT_EQ(tokenizer.encode("abc"), (std::vector<int>{byteId('a'), 256}));
    EXPECT_EQ(tokenizer.encode(" xy"), (std::vector<int>{259}));
    EXPECT_EQ(tokenizer.encode("\u00e9"), (std::vector<int>{byteId(0xC3), byteId(0xA9)}));

    // Whatever the bytes, the ids decode to them again when the file stores its tokens intact.
    const Vocabulary intact = smallVocabulary({"bc", "ab"});
    const TextTokenizer bytes(intact);
    for (const std::string text : {"abc abcab", "\xF0\x9F\x8E\x89 ok", "\u65e5\u672c", "bad \xC3 utf8 \xFF", "\t\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(joinedBytes(intact, bytes.encode(text)), text);
    }
}

TEST(TextTokenizer, PromptOfWordsKeepsWholeWordsInOrderWithinTheBudget)
{
    const Vocabulary vocab = smallVocabulary({" a", " b", " c"});
    const TextTokenizer tokenizer(vocab);
    const int a = 256, b = 257, c = 258;
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::size_t budget;
        std::vector<int> tokens;
    };
    const std::vector<Case> cases = {
        {"each word after a space", {"a", "b", "c"}, 10, {a, b, c}},
        {"trimmed, empty ones left out", {" a\n", "", "  ", "b"}, 10, {a, b}},
        // " bb" is two tokens: it does not fit in the one left, and nothing after it is taken.
        {"the first word that does not fit ends it", {"a", "bb", "c"}, 2, {a}},
        {"nothing fits", {"a"}, 0, {}},
        {"no words", {}, 10, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(tokenizer.encodeWords(t.words, t.budget), t.tokens);
    }
}
