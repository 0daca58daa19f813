#pragma once

// Text to the model's text tokens: the byte-level byte-pair encoding Whisper's text was cut
// into when it was trained, so a decoding prompt reads to the model as its own text would.

#include "whisper/WhisperModel.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmo::whisper {

// The byte each of the 256 byte tokens stands for, in id order: the printable bytes first,
// then the others (so " " is token 220), as in every byte-level vocabulary Whisper uses.
const std::array<unsigned char, 256>& byteTokenBytes();

// Immutable once built: one tokenizer may encode on several threads at once.
class TextTokenizer {
public:
    explicit TextTokenizer(const Vocabulary& vocab);

    // The text tokens of UTF-8 text (bytes that are not valid UTF-8 are encoded byte by byte).
    std::vector<int> encode(std::string_view text) const;

    // A decoding prompt of words: " word1 word2 ...", the words in the order given, as many
    // whole words as fit in `budget` tokens. Words are trimmed; empty ones are left out.
    std::vector<int> encodeWords(const std::vector<std::string>& words, std::size_t budget) const;

    // The pieces the text is cut into before the pair merges (contractions, letter runs, digit
    // runs, runs of other characters, each with the one space before it; whitespace runs).
    static std::vector<std::string_view> pretokenize(std::string_view text);

private:
    void encodePiece(std::string_view piece, std::vector<int>& out) const;
    int rank(std::string_view bytes) const;

    // Token bytes -> the lowest id with those bytes. The token's id is its merge rank: the
    // vocabulary was built merge by merge, each new token appended.
    std::unordered_map<std::string, int> ranks_;
    std::array<int, 256> byteTokens_{};
};

}  // namespace murmo::whisper
