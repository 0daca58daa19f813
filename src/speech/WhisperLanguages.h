#pragma once

#include <QString>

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
    // The codes one model knows, which can be fewer: read from the header of the model file in
    // `folder` (no weights are loaded); when no model file is there yet, what the model catalog
    // says of the model; for a model it does not know either, every code. An empty folder names
    // the model's folder in the application's model store.
    virtual std::vector<std::string> modelLanguageCodes(const QString& modelId, const QString& folder = {}) const;
};

// The source the catalog asks: the Whisper runtime's list unless a test installs another.
std::shared_ptr<const WhisperLanguageSource> whisperLanguageSource();
void setWhisperLanguageSource(std::shared_ptr<const WhisperLanguageSource> source);

}  // namespace murmo
