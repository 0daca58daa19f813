#include "ui/settings/AdvancedTabModel.h"

#include "app/cleanup/TextCleanupManager.h"
#include "core/Scheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "ui/settings/SettingsTexts.h"

#include <QVariantMap>

namespace murmo {

AdvancedTabModel::AdvancedTabModel(const SettingsServices& services, QObject* parent)
    : QObject(parent), services_(services)
{
    connect(services_.settings, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == settings_keys::copyTranscriptionsToClipboard.key() || key == settings_keys::enableAICleanup.key()
            || key == settings_keys::enableAITitleGeneration.key())
            emit changed();
    });
    if (TextCleanupManager* cleanup = services_.textCleanupManager) {
        connect(cleanup, &TextCleanupManager::availabilityChanged, this, &AdvancedTabModel::changed);
        connect(cleanup, &TextCleanupManager::supportedLanguagesChanged, this, &AdvancedTabModel::changed);
    }
    lastEngine_ = activeEngine();
    loadLanguageOptions(lastEngine_);
    if (TextCleanupManager* cleanup = services_.textCleanupManager) {
        cleanup->refreshAvailability();
        if (services_.settings->boolean(settings_keys::enableAITitleGeneration) && cleanup->canCleanUp(selectedLanguage_))
            prewarm(TextCleanupManager::titleInstructions());
    }
}

AdvancedTabModel::~AdvancedTabModel() = default;

EngineType AdvancedTabModel::activeEngine() const
{
    if (!services_.activeEngineType)
        return EngineType::appleSpeechAnalyzer;
    return engine_type::fromRawValue(services_.activeEngineType()).value_or(EngineType::appleSpeechAnalyzer);
}

void AdvancedTabModel::activeEngineChanged()
{
    const EngineType now = activeEngine();
    if (now == lastEngine_)
        return;
    lastEngine_ = now;
    loadLanguageOptions(now);
    emit changed();
}

std::optional<QString> AdvancedTabModel::unavailableMessage() const
{
    if (!services_.textCleanupManager)
        return settings_texts::languageModelUnavailable();
    return services_.textCleanupManager->unavailableMessage(selectedLanguage_);
}

QVariantList AdvancedTabModel::rows() const
{
    const SettingsStore& settings = *services_.settings;
    const auto message = unavailableMessage();
    auto row = [](const SettingKey& key, const QString& title, const QString& description, bool isOn,
                  bool interactive) {
        return QVariantMap{{QStringLiteral("key"), key.key()},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("description"), description},
                           {QStringLiteral("isOn"), isOn},
                           {QStringLiteral("isInteractive"), interactive}};
    };
    // Which model serves, where the settings name none, follows each option's own description.
    auto described = [this](const QString& description) {
        const auto note = services_.textCleanupManager ? services_.textCleanupManager->chosenModelNote() : std::nullopt;
        return note ? description + QLatin1Char(' ') + *note : description;
    };
    QVariantList out;
    out.append(row(settings_keys::copyTranscriptionsToClipboard, settings_texts::copyToClipboardTitle(),
                   settings_texts::copyToClipboardDescription(),
                   settings.boolean(settings_keys::copyTranscriptionsToClipboard), true));
    if (activeEngine() != EngineType::whisper) {
        const QString cleanupText = !message          ? described(settings_texts::cleanupDescription())
                                    : cleanupByRules() ? *message + QLatin1Char(' ') + settings_texts::cleanupByRules()
                                                       : *message;
        out.append(row(settings_keys::enableAICleanup, settings_texts::cleanupTitle(), cleanupText,
                       settings.boolean(settings_keys::enableAICleanup), !message || cleanupByRules()));
    }
    out.append(row(settings_keys::enableAITitleGeneration, settings_texts::titlesTitle(),
                   message.value_or(described(settings_texts::titlesDescription())),
                   settings.boolean(settings_keys::enableAITitleGeneration), !message));
    return out;
}

void AdvancedTabModel::toggle(const QString& key)
{
    if (key == settings_keys::copyTranscriptionsToClipboard.key())
        toggleClipboardCopy();
    else if (key == settings_keys::enableAICleanup.key())
        toggleAICleanup();
    else if (key == settings_keys::enableAITitleGeneration.key())
        toggleTitleGeneration();
}

void AdvancedTabModel::toggleClipboardCopy()
{
    SettingsStore& settings = *services_.settings;
    settings.setBool(settings_keys::copyTranscriptionsToClipboard,
                     !settings.boolean(settings_keys::copyTranscriptionsToClipboard));
}

bool AdvancedTabModel::cleanupByRules() const
{
    return services_.textCleanupManager && !services_.textCleanupManager->isAvailable();
}

void AdvancedTabModel::toggleAICleanup()
{
    if (activeEngine() == EngineType::whisper || (unavailableMessage() && !cleanupByRules()))
        return;
    SettingsStore& settings = *services_.settings;
    const bool on = !settings.boolean(settings_keys::enableAICleanup);
    settings.setBool(settings_keys::enableAICleanup, on);
    if (on && services_.textCleanupManager) {
        services_.textCleanupManager->refreshAvailability();
        if (services_.textCleanupManager->canCleanUp(selectedLanguage_))
            prewarm(TextCleanupManager::cleanupInstructions());
    }
}

void AdvancedTabModel::toggleTitleGeneration()
{
    if (unavailableMessage())
        return;
    SettingsStore& settings = *services_.settings;
    const bool on = !settings.boolean(settings_keys::enableAITitleGeneration);
    settings.setBool(settings_keys::enableAITitleGeneration, on);
    if (on && services_.textCleanupManager) {
        services_.textCleanupManager->refreshAvailability();
        if (services_.textCleanupManager->canCleanUp(selectedLanguage_))
            prewarm(TextCleanupManager::titleInstructions());
    }
}

void AdvancedTabModel::prewarm(const QString& instructions)
{
    llm::LanguageModelSession(services_.textCleanupManager->model(), instructions).prewarm();
}

void AdvancedTabModel::loadLanguageOptions(EngineType engine)
{
    const QString storedId = RecognitionLanguageCatalog::selectedLanguageIdentifier(engine, *services_.settings);
    std::weak_ptr<int> alive = alive_;
    Scheduler* main = services_.mainScheduler;
    speechplatform::SpeechPlatform* platform = services_.speechPlatform;
    auto work = [this, alive, main, platform, engine, storedId] {
        const auto options = RecognitionLanguageCatalog::languageOptions(engine, *platform);
        const QString fallback = RecognitionLanguageCatalog::defaultLanguage(engine);
        const auto resolvedFallback = RecognitionLanguageCatalog::resolveSupportedLanguage(fallback, engine, *platform);
        const auto resolvedStored = RecognitionLanguageCatalog::resolveSupportedLanguage(storedId, engine, *platform);
        const QString chosen = resolvedStored    ? *resolvedStored
                               : resolvedFallback ? *resolvedFallback
                               : !options.empty() ? options.front().identifier
                                                  : fallback;
        main->post([this, alive, engine, chosen] {
            if (alive.expired() || activeEngine() != engine)
                return;
            // Only shown: the language the row is judged against. The pane writes no setting.
            selectedLanguage_ = chosen;
            emit changed();
            emit languageLoaded();
        });
    };
    if (services_.backgroundScheduler)
        services_.backgroundScheduler->post(std::move(work));
    else
        main->post(std::move(work));
}

}  // namespace murmo
