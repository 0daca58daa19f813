#include "speech/RecognitionLanguageCatalog.h"

#include "core/LocaleIdentifier.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/SpeechTexts.h"
#include "speech/WhisperLanguages.h"

#include <unicode/locdspnm.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

namespace murmo {

namespace {

// An identifier as ICU spells locales ("en_US"); one ICU cannot read is passed on as it is.
QByteArray localeIdOrAsIs(const QString& identifier)
{
    return icuLocaleId(identifier).value_or(identifier.trimmed().toLatin1());
}

QString fromUnicode(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Names in the user's language; "no name" stays empty so the callers' fallbacks apply.
std::unique_ptr<icu::LocaleDisplayNames> displayNames()
{
    UDisplayContext contexts[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_NO_SUBSTITUTE};
    return std::unique_ptr<icu::LocaleDisplayNames>(
        icu::LocaleDisplayNames::createInstance(icu::Locale::getDefault(), contexts, 2));
}

std::optional<QString> languageName(const QString& code)
{
    auto names = displayNames();
    if (!names || code.isEmpty())
        return std::nullopt;
    icu::UnicodeString result;
    names->languageDisplayName(code.toLatin1().constData(), result);
    if (result.isBogus() || result.isEmpty())
        return std::nullopt;
    return fromUnicode(result);
}

QString orderName(const QString& identifier)
{
    return RecognitionLanguageCatalog::localeDisplayName(identifier).value_or(identifier);
}

// By display name as plain strings, then by identifier.
QStringList inDisplayOrder(QStringList locales)
{
    std::vector<std::pair<QString, QString>> named;
    for (const QString& locale : locales)
        named.emplace_back(orderName(locale), locale);
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        const int byName = QString::compare(a.first, b.first, Qt::CaseSensitive);
        if (byName != 0)
            return byName < 0;
        return QString::compare(a.second, b.second, Qt::CaseSensitive) < 0;
    });
    QStringList out;
    for (const auto& entry : named)
        out << entry.second;
    return out;
}

std::optional<QString> firstWithKey(const QStringList& locales, const QString& key)
{
    for (const QString& locale : locales)
        if (localeKey(locale) == key)
            return locale;
    return std::nullopt;
}

std::optional<QString> languageFallback(const QString& locale, const QStringList& supported)
{
    const auto language = RecognitionLanguageCatalog::languageCode(locale);
    if (!language)
        return std::nullopt;
    for (const QString& candidate : inDisplayOrder(supported))
        if (RecognitionLanguageCatalog::languageCode(candidate) == language)
            return candidate;
    return std::nullopt;
}

std::set<QString> asSet(const std::vector<std::string>& list)
{
    std::set<QString> codes;
    for (const std::string& code : list)
        codes.insert(QString::fromStdString(code));
    return codes;
}

std::optional<QString> whisperFallbackName(const QString& code)
{
    if (code == QLatin1String("haw"))
        return QStringLiteral("Hawaiian");
    if (code == QLatin1String("jw"))
        return QStringLiteral("Javanese");
    if (code == QLatin1String("yue"))
        return QStringLiteral("Cantonese");
    if (code == QLatin1String("zh"))
        return QStringLiteral("Chinese");
    return std::nullopt;
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

}  // namespace

QString RecognitionLanguageCatalog::generalLanguageKey()
{
    return settings_keys::selectedLanguage.key();
}

QString RecognitionLanguageCatalog::languageKey(EngineType engine)
{
    switch (engine) {
    case EngineType::appleSpeechAnalyzer:
        return settings_keys::selectedLanguageAppleSpeechAnalyzer.key();
    case EngineType::appleSpeech:
        return settings_keys::selectedLanguageAppleSpeech.key();
    case EngineType::whisper:
        break;
    }
    return settings_keys::selectedLanguageWhisper.key();
}

QString RecognitionLanguageCatalog::defaultLanguage(EngineType engine)
{
    return engine == EngineType::whisper ? QStringLiteral("en") : QStringLiteral("en-US");
}

std::optional<QString> RecognitionLanguageCatalog::localeDisplayName(const QString& identifier)
{
    auto names = displayNames();
    const QByteArray id = localeIdOrAsIs(identifier);
    if (!names || id.isEmpty())
        return std::nullopt;
    icu::UnicodeString result;
    names->localeDisplayName(id.constData(), result);
    if (result.isBogus() || result.isEmpty())
        return std::nullopt;
    return fromUnicode(result);
}

std::optional<QString> RecognitionLanguageCatalog::languageCode(const QString& identifier)
{
    const QByteArray id = localeIdOrAsIs(identifier);
    if (id.isEmpty())
        return std::nullopt;
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(id.constData(), language, sizeof language, &status);
    if (U_FAILURE(status) || language[0] == '\0')
        return std::nullopt;
    return QString::fromLatin1(language);
}

std::optional<QString> RecognitionLanguageCatalog::storedLanguage(const QString& key, const SettingsStore& store)
{
    const QString value = trimmed(store.string(key));
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString RecognitionLanguageCatalog::selectedLanguageIdentifier(EngineType engine, const SettingsStore& store)
{
    if (auto value = storedLanguage(languageKey(engine), store))
        return *value;
    if (auto value = storedLanguage(generalLanguageKey(), store))
        return *value;
    return defaultLanguage(engine);
}

void RecognitionLanguageCatalog::storeSelectedLanguage(const QString& identifier, EngineType engine,
                                                       SettingsStore& store)
{
    const QString value = trimmed(identifier);
    if (value.isEmpty())
        return;
    store.setString(languageKey(engine), value);
    store.setString(generalLanguageKey(), value);
}

std::vector<std::string> RecognitionLanguageCatalog::whisperModelLanguageCodes(const std::optional<QString>& modelId)
{
    auto source = whisperLanguageSource();
    return modelId && !modelId->isEmpty() ? source->modelLanguageCodes(*modelId) : source->languageCodes();
}

std::vector<RecognitionLanguageOption> RecognitionLanguageCatalog::languageOptions(EngineType engine,
                                                                                   speechplatform::SpeechPlatform& platform,
                                                                                   const std::optional<QString>& whisperModelId)
{
    std::vector<RecognitionLanguageOption> options;
    switch (engine) {
    case EngineType::appleSpeechAnalyzer: {
        const QStringList supported = platform.transcriberSupportedLocales();
        std::set<QString> installed;
        for (const QString& locale : platform.transcriberInstalledLocales())
            installed.insert(localeKey(locale));
        for (const QString& locale : inDisplayOrder(supported))
            options.push_back({locale, orderName(locale),
                               installed.count(localeKey(locale)) ? QStringLiteral("Installed")
                                                                  : QStringLiteral("Available")});
        break;
    }
    case EngineType::appleSpeech:
        for (const QString& locale : inDisplayOrder(platform.supportedLocales())) {
            std::optional<QString> detail;
            if (auto recognizer = platform.makeRecognizer(locale); recognizer && !recognizer->isAvailable())
                detail = speech_texts::currentlyUnavailable();
            options.push_back({locale, orderName(locale), detail});
        }
        break;
    case EngineType::whisper:
        for (const QString& code : asSet(whisperModelLanguageCodes(whisperModelId)))  // ascending as plain strings
            options.push_back({code, whisperLanguageDisplayName(code), code});
        break;
    }
    return options;
}

std::optional<QString> RecognitionLanguageCatalog::legacyLocale(const QString& identifier,
                                                                speechplatform::SpeechPlatform& platform)
{
    return firstWithKey(platform.supportedLocales(), localeKey(identifier));
}

std::optional<QString> RecognitionLanguageCatalog::analyzerLocale(const QString& identifier,
                                                                  speechplatform::SpeechPlatform& platform)
{
    const QStringList supported = platform.transcriberSupportedLocales();
    if (auto exact = firstWithKey(supported, localeKey(identifier)))
        return exact;
    const auto equivalent = platform.transcriberSupportedLocale(identifier);
    if (!equivalent)
        return languageFallback(identifier, supported);
    if (auto match = firstWithKey(supported, localeKey(*equivalent)))
        return match;
    if (auto fallback = languageFallback(*equivalent, supported))
        return fallback;
    return languageFallback(identifier, supported);
}

std::optional<QString> RecognitionLanguageCatalog::resolveSupportedLanguage(const QString& identifier,
                                                                            EngineType engine,
                                                                            speechplatform::SpeechPlatform& platform,
                                                                            const std::optional<QString>& whisperModelId)
{
    switch (engine) {
    case EngineType::appleSpeech: {
        const auto locale = legacyLocale(identifier, platform);
        if (!locale)
            return std::nullopt;
        auto recognizer = platform.makeRecognizer(*locale);
        if (!recognizer || !recognizer->isAvailable())
            return std::nullopt;
        return recognizer->localeIdentifier();
    }
    case EngineType::appleSpeechAnalyzer:
        return analyzerLocale(identifier, platform);
    case EngineType::whisper:
        return whisperLanguageCode(identifier, whisperModelLanguageCodes(whisperModelId));
    }
    return std::nullopt;
}

std::optional<QString> RecognitionLanguageCatalog::whisperLanguageCode(const QString& identifier)
{
    return whisperLanguageCode(identifier, whisperLanguageSource()->languageCodes());
}

std::optional<QString> RecognitionLanguageCatalog::whisperLanguageCode(const QString& identifier,
                                                                       const std::vector<std::string>& list)
{
    const QString s = trimmed(identifier).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    if (s.isEmpty())
        return std::nullopt;
    const std::set<QString> codes = asSet(list);
    auto known = [&](const QString& code) -> std::optional<QString> {
        if (codes.count(code))
            return code;
        return std::nullopt;
    };
    if (codes.count(s))
        return s;
    if (s == QLatin1String("yue-cn") || s == QLatin1String("yue-hk"))
        return known(QStringLiteral("yue"));
    if (s.startsWith(QLatin1String("zh-")))
        return known(QStringLiteral("zh"));
    const QStringList pieces = s.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    QString primary = pieces.isEmpty() ? s : pieces.first();
    if (primary == QLatin1String("iw"))
        primary = QStringLiteral("he");
    else if (primary == QLatin1String("in"))
        primary = QStringLiteral("id");
    else if (primary == QLatin1String("nb"))
        primary = QStringLiteral("no");
    return known(primary);
}

QString RecognitionLanguageCatalog::whisperLanguageDisplayName(const QString& code)
{
    if (auto name = languageName(code))
        return *name;
    return whisperFallbackName(code).value_or(code);
}

Error RecognitionLanguageCatalog::unsupportedLanguageError(EngineType engine, const QString& identifier)
{
    return Error{QStringLiteral("RecognitionLanguageCatalog"), unsupportedLanguageErrorCode,
                 speech_texts::languageUnsupportedByEngine(engine_type::displayName(engine), identifier)};
}

}  // namespace murmo
