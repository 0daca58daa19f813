#include "speech/WhisperLanguages.h"

#include <mutex>

namespace murmo {

std::vector<std::string> publishedWhisperLanguageCodes()
{
    return {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
            "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
            "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
            "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
            "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
            "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
}

namespace {

class PublishedSource final : public WhisperLanguageSource {
public:
    std::vector<std::string> languageCodes() const override { return publishedWhisperLanguageCodes(); }
};

std::mutex& sourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const WhisperLanguageSource>& sourceSlot()
{
    static std::shared_ptr<const WhisperLanguageSource> slot = std::make_shared<PublishedSource>();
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
    sourceSlot() = source ? std::move(source) : std::make_shared<PublishedSource>();
}

}  // namespace murmo
