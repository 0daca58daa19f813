#include "ui/setup/EngineSelectionModel.h"

#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "speech/ModelHub.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "speech/SpeechTexts.h"
#include "ui/setup/SetupTexts.h"

#include <QVariantMap>

namespace murmo {

EngineType effectiveSelectedEngine(const SettingsStore& settings)
{
    const auto engine = engine_type::fromRawValue(settings.string(settings_keys::selectedEngine));
    if (!engine || !engine_type::isSelectable(*engine))
        return EngineType::appleSpeechAnalyzer;
    return *engine;
}

EngineSelectionModel::EngineSelectionModel(SettingsStore& settings, MachineFacts facts, QObject* parent)
    : QObject(parent), settings_(settings), facts_(std::move(facts))
{
    connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == settings_keys::selectedEngine.key())
            emit changed();
    });
}

QString EngineSelectionModel::title() const
{
    return setuptexts::engineTitle();
}

QString EngineSelectionModel::subtitle() const
{
    return setuptexts::engineSubtitle();
}

QString EngineSelectionModel::description(EngineType engine)
{
    switch (engine) {
    case EngineType::appleSpeechAnalyzer:
        return speech_texts::engineBuiltInDescription();
    case EngineType::appleSpeech:
        return speech_texts::engineBuiltInLegacyDescription();
    case EngineType::whisper:
        return speech_texts::engineWhisperDescription();
    }
    return {};
}

QVariantList EngineSelectionModel::cards() const
{
    const EngineType chosen = effectiveSelectedEngine(settings_);
    QVariantList cards;
    for (EngineType engine : engine_type::selectableCases()) {
        cards.append(QVariantMap{{QStringLiteral("engine"), engine_type::rawValue(engine)},
                                 {QStringLiteral("name"), engine_type::displayName(engine)},
                                 {QStringLiteral("description"), description(engine)},
                                 {QStringLiteral("detail"), detail(engine)},
                                 {QStringLiteral("selected"), engine == chosen}});
    }
    return cards;
}

QStringList EngineSelectionModel::installedBuiltInLanguages(speechplatform::SpeechPlatform& platform)
{
    QStringList names;
    for (const RecognitionLanguageOption& option :
         RecognitionLanguageCatalog::languageOptions(EngineType::appleSpeechAnalyzer, platform))
        if (option.detail == QLatin1String("Installed"))
            names << option.displayName;
    return names;
}

QString EngineSelectionModel::detail(EngineType engine) const
{
    if (engine == EngineType::whisper) {
        if (!whisperDetail_) {
            const std::optional<ModelVariant> model =
                facts_.recommendedWhisperModel ? facts_.recommendedWhisperModel() : std::nullopt;
            whisperDetail_ = model ? setuptexts::whisperRecommended(model->displayName, model_hub::formatFileSize(model->sizeBytes))
                                   : setuptexts::whisperNoRoom();
        }
        return *whisperDetail_;
    }
    if (!builtInDetail_) {
        const QStringList languages = facts_.installedBuiltInLanguages ? facts_.installedBuiltInLanguages() : QStringList();
        builtInDetail_ = languages.isEmpty() ? setuptexts::builtInNothingInstalled()
                                             : setuptexts::builtInInstalled(languages.join(QStringLiteral(", ")));
    }
    return *builtInDetail_;
}

void EngineSelectionModel::select(const QString& engineRawValue)
{
    const auto engine = engine_type::fromRawValue(engineRawValue);
    if (!engine || !engine_type::isSelectable(*engine))
        return;
    settings_.setString(settings_keys::selectedEngine, engine_type::rawValue(*engine));
}

}  // namespace murmo
