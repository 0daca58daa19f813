#include "whisper/TextTokenizer.h"

#include <unicode/uchar.h>

#include <climits>

namespace murmo::whisper {

namespace {

enum class CharClass { letter, number, space, other };

struct Char {
    std::size_t begin = 0;
    std::size_t end = 0;
    char32_t code = 0;
    CharClass cls = CharClass::other;
};

CharClass classify(char32_t code)
{
    const auto c = static_cast<UChar32>(code);
    if (u_isUWhiteSpace(c))
        return CharClass::space;
    const std::uint32_t mask = U_GET_GC_MASK(c);
    if (mask & U_GC_L_MASK)
        return CharClass::letter;
    if (mask & U_GC_N_MASK)
        return CharClass::number;
    return CharClass::other;
}

// One UTF-8 character at `i`; a byte that starts no valid sequence stands alone (as "other").
Char decodeAt(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    Char c{i, i + 1, lead, CharClass::other};
    int length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        c.cls = classify(lead);
        return c;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return c;
    }
    if (i + static_cast<std::size_t>(length) > s.size())
        return c;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80)
            return c;
        code = (code << 6) | (next & 0x3Fu);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return c;  // overlong or not a character
    c.end = i + static_cast<std::size_t>(length);
    c.code = code;
    c.cls = classify(code);
    return c;
}

// The length in characters of the contraction ('s 't 're 've 'm 'll 'd) at `i`, or 0.
std::size_t contractionAt(const std::vector<Char>& chars, std::size_t i)
{
    if (chars[i].code != U'\'' || i + 1 >= chars.size())
        return 0;
    const char32_t a = chars[i + 1].code;
    if (a == U's' || a == U't' || a == U'm' || a == U'd')
        return 2;
    if (i + 2 >= chars.size())
        return 0;
    const char32_t b = chars[i + 2].code;
    if ((a == U'r' && b == U'e') || (a == U'v' && b == U'e') || (a == U'l' && b == U'l'))
        return 3;
    return 0;
}

bool isTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

const std::array<unsigned char, 256>& byteTokenBytes()
{
    static const std::array<unsigned char, 256> bytes = [] {
        std::array<unsigned char, 256> order{};
        std::array<bool, 256> placed{};
        std::size_t next = 0;
        auto place = [&](int b) {
            order[next++] = static_cast<unsigned char>(b);
            placed[static_cast<std::size_t>(b)] = true;
        };
        for (int b = '!'; b <= '~'; ++b)
            place(b);
        for (int b = 0xA1; b <= 0xAC; ++b)
            place(b);
        for (int b = 0xAE; b <= 0xFF; ++b)
            place(b);
        for (int b = 0; b < 256; ++b)
            if (!placed[static_cast<std::size_t>(b)])
                place(b);
        return order;
    }();
    return bytes;
}

TextTokenizer::TextTokenizer(const Vocabulary& vocab)
{
    // A model file may store the byte tokens damaged (a lone byte of a multi-byte character
    // written as U+FFFD), so their ids come from the order rather than from the stored bytes.
    const auto& order = byteTokenBytes();
    for (std::size_t id = 0; id < order.size(); ++id)
        byteTokens_[order[id]] = static_cast<int>(id);
    const int textTokens = std::min(vocab.eot, static_cast<int>(vocab.tokens.size()));
    ranks_.reserve(static_cast<std::size_t>(textTokens));
    for (int id = 0; id < textTokens; ++id) {
        const std::string& bytes = vocab.tokens[static_cast<std::size_t>(id)];
        // The first 256 ids are the byte tokens (placed by byteTokenIds, whatever the file
        // stored for them). Of tokens stored with the same bytes (damaged ones), the earliest
        // is the one the merges reach.
        if (id >= 256 && bytes.size() > 1)
            ranks_.try_emplace(bytes, id);
    }
}

int TextTokenizer::rank(std::string_view bytes) const
{
    if (bytes.size() == 1)
        return byteTokens_[static_cast<unsigned char>(bytes[0])];
    const auto it = ranks_.find(std::string(bytes));
    return it == ranks_.end() ? INT_MAX : it->second;
}

std::vector<std::string_view> TextTokenizer::pretokenize(std::string_view text)
{
    std::vector<Char> chars;
    for (std::size_t i = 0; i < text.size();) {
        chars.push_back(decodeAt(text, i));
        i = chars.back().end;
    }
    std::vector<std::string_view> pieces;
    const std::size_t n = chars.size();
    auto piece = [&](std::size_t from, std::size_t to) {
        pieces.push_back(text.substr(chars[from].begin, chars[to - 1].end - chars[from].begin));
        return to;
    };
    auto runEnd = [&](std::size_t from, CharClass cls) {
        while (from < n && chars[from].cls == cls)
            ++from;
        return from;
    };
    for (std::size_t i = 0; i < n;) {
        if (const std::size_t length = contractionAt(chars, i)) {
            i = piece(i, i + length);
        } else if (chars[i].cls != CharClass::space) {
            i = piece(i, runEnd(i, chars[i].cls));
        } else if (chars[i].code == U' ' && i + 1 < n && chars[i + 1].cls != CharClass::space) {
            // The space before a word, number or symbol run belongs to it.
            i = piece(i, runEnd(i + 1, chars[i + 1].cls));
        } else {
            // A whitespace run leaves its last character to what follows it (which takes it
            // if it is a plain space).
            const std::size_t end = runEnd(i, CharClass::space);
            i = piece(i, end == n || end - 1 == i ? end : end - 1);
        }
    }
    return pieces;
}

void TextTokenizer::encodePiece(std::string_view piece, std::vector<int>& out) const
{
    if (const int whole = rank(piece); whole != INT_MAX) {
        out.push_back(whole);
        return;
    }
    // Parts start at these offsets; the pair of neighbours whose joined bytes is the earliest
    // token merges first, until no pair forms a token.
    std::vector<std::size_t> starts(piece.size() + 1);
    for (std::size_t i = 0; i <= piece.size(); ++i)
        starts[i] = i;
    auto pairRank = [&](std::size_t k) {
        return k + 2 < starts.size() ? rank(piece.substr(starts[k], starts[k + 2] - starts[k])) : INT_MAX;
    };
    std::vector<int> pairs(piece.size());
    for (std::size_t k = 0; k < pairs.size(); ++k)
        pairs[k] = pairRank(k);
    for (;;) {
        std::size_t best = 0;
        int bestRank = INT_MAX;
        for (std::size_t k = 0; k + 1 < pairs.size(); ++k)
            if (pairs[k] < bestRank) {
                bestRank = pairs[k];
                best = k;
            }
        if (bestRank == INT_MAX)
            break;
        starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        pairs[best] = pairRank(best);
        if (best > 0)
            pairs[best - 1] = pairRank(best - 1);
    }
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
        out.push_back(rank(piece.substr(starts[k], starts[k + 1] - starts[k])));
}

std::vector<int> TextTokenizer::encode(std::string_view text) const
{
    std::vector<int> tokens;
    for (std::string_view piece : pretokenize(text))
        encodePiece(piece, tokens);
    return tokens;
}

std::vector<int> TextTokenizer::encodeWords(const std::vector<std::string>& words, std::size_t budget) const
{
    std::vector<int> tokens;
    for (const std::string& word : words) {
        std::size_t from = 0;
        std::size_t to = word.size();
        while (from < to && isTrimmed(word[from]))
            ++from;
        while (to > from && isTrimmed(word[to - 1]))
            --to;
        if (from == to)
            continue;
        std::string spaced(1, ' ');
        spaced.append(word, from, to - from);
        const std::vector<int> wordTokens = encode(spaced);
        if (tokens.size() + wordTokens.size() > budget)
            break;
        tokens.insert(tokens.end(), wordTokens.begin(), wordTokens.end());
    }
    return tokens;
}

}  // namespace murmo::whisper
