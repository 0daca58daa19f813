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

// The source the catalog asks: the Whisper runtime's list unless a test installs another.
std::shared_ptr<const WhisperLanguageSource> whisperLanguageSource();
void setWhisperLanguageSource(std::shared_ptr<const WhisperLanguageSource> source);

}  // namespace murmo
