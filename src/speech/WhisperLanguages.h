#pragma once

#include <memory>
#include <string>
#include <vector>

namespace murmo {

// Where the language catalog learns which languages Whisper recognizes: the runtime's table of
// language names to codes. The catalog uses the distinct codes.
class WhisperLanguageSource {
public:
    virtual ~WhisperLanguageSource() = default;
    // Short lowercase codes ("en", "haw", "yue"), in no particular order.
    virtual std::vector<std::string> languageCodes() const = 0;
};

// Whisper's published multilingual code list (100 codes, including "yue").
std::vector<std::string> publishedWhisperLanguageCodes();

// The source the catalog asks; the published list until the runtime installs its own.
std::shared_ptr<const WhisperLanguageSource> whisperLanguageSource();
void setWhisperLanguageSource(std::shared_ptr<const WhisperLanguageSource> source);

}  // namespace murmo
