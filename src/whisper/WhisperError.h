#pragma once

// What went wrong in the Whisper runtime: a code and the details it names (the file or folder,
// a header field or tensor, the numbers found and the ones expected). The runtime words
// nothing; the speech layer turns an error into the sentence a user reads
// (speech/WhisperTexts.h), and so do the runtime's own command-line tools.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace murmo::whisper {

enum class WhisperErrorCode {
    none,

    // A model file that cannot be used; `path` is the file.
    modelFileUnopenable,        // missing, unreadable or not a regular file
    modelFileUnreadable,        // changed while it was read, or a read error
    modelFileWrongMagic,
    headerTruncated,
    headerValueOutOfRange,      // `name`: the header field; `values`: {its value}
    stateNotDivisibleByHeads,
    quantisedModel,             // `values`: {the ggml type of the file}
    filtersTruncated,
    filterShape,                // `values`: {mels, bins}; `expected`: {mels, bins}
    vocabularyMissing,          // the file ends before the vocabulary
    vocabularyTooLarge,         // `values`: {stored tokens}; `expected`: {the model's vocabulary size}
    vocabularyTruncated,
    vocabularyEntryTooLong,     // `values`: {the entry's length in bytes}
    tensorHeaderTruncated,
    tensorDimensionCount,       // `values`: {dimensions}
    tensorNameLength,           // `values`: {length}
    tensorDimensionOutOfRange,  // `values`: {the dimension}
    tensorTooLarge,
    tensorNameTruncated,
    tensorNameBytes,
    tensorQuantised,            // `name`: the tensor; `values`: {its ggml type}
    tensorUnknown,              // `name`: the tensor
    tensorRepeated,             // `name`: the tensor
    tensorShape,                // `name`: the tensor; `values`: its shape; `expected`: the shape it needs
    tensorTruncated,            // `name`: the tensor the file ends inside
    tensorMissing,              // `name`: the first tensor the file lacks
    notEnoughMemory,

    // A model folder; `path` is the folder.
    modelFolderMissing,
    modelFolderWithoutModel,

    // Building a pipeline.
    downloadRequested,

    // Transcribing; `name` is the language code asked for.
    languageUnknown,            // a multilingual model without that language
    languageNotEnglish,         // an English-only model asked for another language
    cancelled,
    decoderFailed,

    // Reading a WAVE file; `path` is the file.
    audioFileUnopenable,
    audioNotWave,
    audioChunkPastEnd,
    audioFormatTooShort,
    audioNoChannels,
    audioDataBeforeFormat,
    audioSampleFormat,          // neither 16-bit PCM nor 32-bit float
    audioNoData,

    // Writing a file; `path` is the file.
    fileUnwritable,
};

struct WhisperError {
    WhisperErrorCode code = WhisperErrorCode::none;
    std::string path;
    std::string name;
    std::vector<std::int64_t> values;
    std::vector<std::int64_t> expected;

    explicit operator bool() const { return code != WhisperErrorCode::none; }
    bool operator==(const WhisperError&) const = default;
};

// The code's number and the details, for test failures and developers' logs: not a sentence.
std::ostream& operator<<(std::ostream& out, const WhisperError& error);

}  // namespace murmo::whisper
