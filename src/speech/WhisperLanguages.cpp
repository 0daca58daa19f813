#include "speech/WhisperLanguages.h"

#include "core/AppPaths.h"
#include "speech/ModelStorage.h"
#include "speech/ModelVariant.h"
#include "whisper/WhisperModel.h"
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

std::vector<std::string> WhisperLanguageSource::modelLanguageCodes(const QString& modelId, const QString& folder) const
{
    // The application's model store lays its folders out as ModelStorage says.
    const QString place = folder.isEmpty() && !modelId.isEmpty()
                              ? ModelStorage(paths::modelsDir(), ModelVariant::catalog()).modelPath(modelId)
                              : folder;
    if (!place.isEmpty()) {
        whisper::WhisperError error;
        std::vector<std::string> codes = whisper::modelLanguageCodes(place.toStdString(), error);
        if (!codes.empty())
            return codes;
    }
    std::vector<std::string> all = languageCodes();
    return model_catalog::languageCodes(modelId, all).value_or(all);
}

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
