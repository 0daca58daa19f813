#include "speech/WhisperLanguages.h"

#include "whisper/WhisperPipeline.h"

#include <mutex>

namespace murmo {

namespace {

class RuntimeSource final : public WhisperLanguageSource {
public:
    std::vector<std::string> languageCodes() const override { return whisper::whisperLanguageCodes(); }
};

std::mutex& sourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const WhisperLanguageSource>& sourceSlot()
{
    static std::shared_ptr<const WhisperLanguageSource> slot = std::make_shared<RuntimeSource>();
    return slot;
}

}  // namespace

std::shared_ptr<const WhisperLanguageSource> whisperLanguageSource()
{
    std::lock_guard lock(sourceMutex());
    return sourceSlot();
}

void setWhisperLanguageSource(std::shared_ptr<const WhisperLanguageSource> source)
{
    std::lock_guard lock(sourceMutex());
    sourceSlot() = source ? std::move(source) : std::make_shared<RuntimeSource>();
}

}  // namespace murmo
