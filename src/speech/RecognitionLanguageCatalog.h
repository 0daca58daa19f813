#pragma once

#include "core/Error.h"
#include "speech/types/EngineType.h"
#include "speech/RecognitionLanguageOption.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace murmo {

namespace speechplatform {
class SpeechPlatform;
}

class SettingsStore;

// Every question about recognition languages for the three engines. Keeps no state: selected
// languages live in the settings, lists are built afresh from the built-in recognizer the caller
// hands in (the application's one) and the Whisper language codes on every call. Locale
// identifiers are BCP 47 strings ("en-US"). The list operations read model folders; they are
// quick but may be called from any thread.
class RecognitionLanguageCatalog {
public:
    RecognitionLanguageCatalog() = delete;

    static QString generalLanguageKey();                // "selectedLanguage"
    static QString languageKey(EngineType engine);      // "selectedLanguage.<raw value>"
    static QString defaultLanguage(EngineType engine);  // "en-US", or "en" for Whisper

    // For Whisper, the languages of the given model (the selected one: not every model knows
    // every language), or every language of the runtime when no model is given.
    static std::vector<RecognitionLanguageOption> languageOptions(
        EngineType engine, speechplatform::SpeechPlatform& platform,
        const std::optional<QString>& whisperModelId = std::nullopt);
    // The identifier in the form the engine uses, or nothing when it cannot recognize it (for
    // Whisper: that model cannot, when one is given).
    static std::optional<QString> resolveSupportedLanguage(const QString& identifier, EngineType engine,
                                                           speechplatform::SpeechPlatform& platform,
                                                           const std::optional<QString>& whisperModelId = std::nullopt);

    static QString selectedLanguageIdentifier(EngineType engine, const SettingsStore& store);
    static void storeSelectedLanguage(const QString& identifier, EngineType engine, SettingsStore& store);
    static std::optional<QString> storedLanguage(const QString& key, const SettingsStore& store);

    static std::optional<QString> legacyLocale(const QString& identifier, speechplatform::SpeechPlatform& platform);
    static std::optional<QString> analyzerLocale(const QString& identifier, speechplatform::SpeechPlatform& platform);
    static std::optional<QString> whisperLanguageCode(const QString& identifier);
    // The same mapping onto the codes one model knows (WhisperLanguageSource::modelLanguageCodes).
    static std::optional<QString> whisperLanguageCode(const QString& identifier, const std::vector<std::string>& codes);
    static std::vector<std::string> whisperModelLanguageCodes(const std::optional<QString>& modelId);
    static QString whisperLanguageDisplayName(const QString& code);

    static Error unsupportedLanguageError(EngineType engine, const QString& identifier);

    // The user's-language name of a locale, or nothing when there is none.
    static std::optional<QString> localeDisplayName(const QString& identifier);
    // The language code of a locale ("en" for "en-US"), or nothing.
    static std::optional<QString> languageCode(const QString& identifier);

    static constexpr int unsupportedLanguageErrorCode = 1;
};

}  // namespace murmo
