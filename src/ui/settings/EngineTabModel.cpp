#include "ui/settings/EngineTabModel.h"

#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Scheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "speech/ModelManager.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/settings/ModelDiskUsage.h"
#include "ui/settings/SettingsTexts.h"

#include <QLocale>

#include <cmath>

namespace murmo {

namespace {

QString trimmedNumber(double value)
{
    // One decimal below 100, whole numbers above; a trailing ".0" is dropped.
    const int decimals = value < 100 ? 1 : 0;
    QString text = QLocale().toString(value, 'f', decimals);
    const QString zero = QLocale().decimalPoint() + QStringLiteral("0");
    if (decimals > 0 && text.endsWith(zero))
        text.chop(zero.size());
    return text;
}

QString engineDescription(EngineType engine)
{
    switch (engine) {
    case EngineType::appleSpeechAnalyzer:
        return settings_texts::builtInDescription();
    case EngineType::appleSpeech:
        return settings_texts::builtInLegacyDescription();
    case EngineType::whisper:
        return settings_texts::whisperDescription();
    }
    return {};
}

}  // namespace

QString formatModelSize(std::int64_t bytes)
{
    const double megabytes = static_cast<double>(std::max<std::int64_t>(bytes, 0)) / 1e6;
    if (megabytes < 1000)
        return settings_texts::megabytes(trimmedNumber(megabytes));
    return settings_texts::gigabytes(trimmedNumber(megabytes / 1000));
}

QString formatPercent(double fraction)
{
    if (!std::isfinite(fraction))
        fraction = 0;
    const long long percent = static_cast<long long>(std::trunc(std::clamp(fraction, 0.0, 1.0) * 100));
    return QString::number(percent) + QLatin1Char('%');
}

ModelRowState ModelRowState::make(const ModelVariant& variant, bool isSelected, bool isRecommended,
                                  const QSet<QString>& downloaded, const QMap<QString, double>& progress,
                                  const QMap<QString, QString>& errors)
{
    ModelRowState row;
    row.id = variant.id;
    row.displayName = variant.displayName;
    row.sizeText = formatModelSize(variant.sizeBytes);
    row.summary = variant.speedAccuracySummary();
    row.isSelected = isSelected;
    row.isRecommended = isRecommended;
    row.isDownloaded = downloaded.contains(variant.id);
    const auto running = progress.constFind(variant.id);
    row.isDownloading = running != progress.constEnd();
    if (row.isDownloading) {
        row.progress = *running;
        row.percentText = formatPercent(*running);
    }
    row.errorText = errors.value(variant.id);
    return row;
}

QVariantMap ModelRowState::toMap() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("displayName"), displayName},
            {QStringLiteral("sizeText"), sizeText},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("isSelected"), isSelected},
            {QStringLiteral("isRecommended"), isRecommended},
            {QStringLiteral("isDownloaded"), isDownloaded},
            {QStringLiteral("isDownloading"), isDownloading},
            {QStringLiteral("progress"), progress},
            {QStringLiteral("percentText"), percentText},
            {QStringLiteral("errorText"), errorText}};
}

EngineTabModel::EngineTabModel(const SettingsServices& services, Recommender recommend, QObject* parent)
    : QObject(parent), services_(services), recommend_(std::move(recommend))
{
    if (!recommend_)
        recommend_ = [](EngineType engine) { return ModelVariant::recommendedVariant(engine); };
    MurmoDropdownModel::Configuration c;
    c.controlWidth = 260;
    c.maxMenuHeight = 260;
    c.openingDirection = MurmoDropdownModel::OpeningDirection::down;
    c.isSearchEnabled = true;
    c.searchPrompt = settings_texts::searchLanguagesPrompt();
    c.emptySearchTitle = settings_texts::noLanguagesFound();
    language_ = new MurmoDropdownModel(
        c, [this] { return QVariant(selectedLanguage_); },
        [this](const QVariant& value) { setSelectedLanguage(value.toString()); }, *services_.mainScheduler, this);
    language_->setOptions({{QStringLiteral("en-US"), settings_texts::defaultLanguageName()}});

    if (const auto pick = recommend_(EngineType::whisper))
        recommendedId_ = pick->id;
    lastSelectedEngine_ = services_.settings->string(settings_keys::selectedEngine);
    connect(services_.settings, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == settings_keys::selectedEngine.key()) {
            const QString now = services_.settings->string(settings_keys::selectedEngine);
            if (now != lastSelectedEngine_) {
                lastSelectedEngine_ = now;
                loadLanguageOptions(true);
            }
            emit changed();
        } else if (key == settings_keys::selectedModelId.key()) {
            emit changed();
        }
    });
    if (ModelManager* models = services_.modelManager) {
        connect(models, &ModelManager::downloadProgressChanged, this, &EngineTabModel::changed);
        connect(models, &ModelManager::downloadedModelsChanged, this, &EngineTabModel::changed);
        connect(models, &ModelManager::downloadErrorsChanged, this, &EngineTabModel::changed);
        connect(models, &ModelManager::leftAloneChanged, this, &EngineTabModel::changed);
        if (services_.backgroundScheduler) {
            diskUsage_ = &ModelDiskUsage::forManager(*models, *services_.backgroundScheduler, *services_.mainScheduler);
            connect(diskUsage_, &ModelDiskUsage::changed, this, &EngineTabModel::changed);
            diskUsage_->refreshIfStale();
        }
    }
    loadLanguageOptions();
}

EngineTabModel::~EngineTabModel() = default;

EngineType EngineTabModel::effectiveEngine() const
{
    const auto engine = engine_type::fromRawValue(services_.settings->string(settings_keys::selectedEngine));
    if (!engine || !engine_type::isSelectable(*engine))
        return EngineType::appleSpeechAnalyzer;
    return *engine;
}

QVariantList EngineTabModel::engines() const
{
    QVariantList out;
    const EngineType current = effectiveEngine();
    for (EngineType engine : engine_type::selectableCases()) {
        out.append(QVariantMap{{QStringLiteral("engine"), engine_type::rawValue(engine)},
                               {QStringLiteral("name"), engine_type::displayName(engine)},
                               {QStringLiteral("description"), engineDescription(engine)},
                               {QStringLiteral("selected"), engine == current}});
    }
    return out;
}

QString EngineTabModel::modelSectionTitle() const
{
    return settings_texts::modelSectionTitle(engine_type::displayName(effectiveEngine()));
}

std::vector<ModelRowState> EngineTabModel::modelRowStates() const
{
    std::vector<ModelRowState> rows;
    const auto variants = ModelVariant::variants(effectiveEngine());
    const QString selected = services_.settings->string(settings_keys::selectedModelId);
    const std::optional<QString> recommended = variants.size() >= 2 ? recommendedId_ : std::nullopt;
    static const QSet<QString> none;
    static const QMap<QString, double> noProgress;
    static const QMap<QString, QString> noErrors;
    const ModelManager* models = services_.modelManager;
    for (const auto& variant : variants) {
        rows.push_back(ModelRowState::make(variant, variant.id == selected, recommended == variant.id,
                                           models ? models->downloadedModels() : none,
                                           models ? models->downloadProgress() : noProgress,
                                           models ? models->downloadErrors() : noErrors));
        // A retry that fails at once would leave the very same line: the count shows it ran.
        const int attempts = downloadAttempts_.value(variant.id);
        ModelRowState& row = rows.back();
        if (attempts >= 2 && !row.errorText.isEmpty() && !row.isDownloaded)
            row.errorText = settings_texts::downloadAttemptFailed(attempts, row.errorText);
    }
    return rows;
}

QVariantList EngineTabModel::modelRows() const
{
    QVariantList out;
    for (const auto& row : modelRowStates())
        out.append(row.toMap());
    return out;
}

QStringList EngineTabModel::leftAloneTexts() const
{
    return services_.modelManager ? services_.modelManager->leftAlone() : QStringList();
}

bool EngineTabModel::showStorage() const
{
    return showModels() && diskUsage_ && diskUsage_->bytes() >= 1;
}

QString EngineTabModel::diskUsageText() const
{
    return diskUsage_ && diskUsage_->isMeasured() ? formatModelSize(diskUsage_->bytes()) : QString();
}

void EngineTabModel::selectEngine(const QString& rawValue)
{
    if (const auto engine = engine_type::fromRawValue(rawValue); engine && engine_type::isSelectable(*engine))
        selectEngine(*engine);
}

void EngineTabModel::selectEngine(EngineType engine)
{
    SettingsStore& settings = *services_.settings;
    settings.setString(settings_keys::selectedEngine, engine_type::rawValue(engine));
    if (engine == EngineType::whisper) {
        const QString stored = settings.string(settings_keys::selectedModelId);
        const auto entry = ModelVariant::variant(stored);
        if (stored.isEmpty() || !entry || entry->engineType != EngineType::whisper) {
            if (const auto pick = recommend_(EngineType::whisper))
                settings.setString(settings_keys::selectedModelId, pick->id);
        }
        startDownloadIfNeeded(settings.string(settings_keys::selectedModelId));
    } else {
        settings.setString(settings_keys::selectedModelId, QString());
    }
    postEngineChanged(engine, settings.string(settings_keys::selectedModelId));
}

void EngineTabModel::selectModel(const QString& id)
{
    services_.settings->setString(settings_keys::selectedModelId, id);
    startDownloadIfNeeded(id);
    postEngineChanged(effectiveEngine(), id);
}

void EngineTabModel::startDownloadIfNeeded(const QString& id)
{
    ModelManager* models = services_.modelManager;
    if (id.isEmpty() || !models)
        return;
    if (models->downloadedModels().contains(id) || models->downloadProgress().contains(id))
        return;
    requestDownload(id);
}

void EngineTabModel::requestDownload(const QString& id)
{
    ModelManager* models = services_.modelManager;
    if (!models || models->downloadedModels().contains(id) || models->downloadProgress().contains(id))
        return;
    // The error shown when the pane opened came from one attempt already.
    if (!downloadAttempts_.contains(id) && models->downloadErrors().contains(id))
        downloadAttempts_.insert(id, 1);
    ++downloadAttempts_[id];
    models->downloadModel(id);
}

void EngineTabModel::postEngineChanged(EngineType engine, const QString& modelId)
{
    services_.notifications->post(QString::fromLatin1(notification_names::engineChanged),
                                  {{QString::fromLatin1(notification_keys::engineType), engine_type::rawValue(engine)},
                                   {QString::fromLatin1(notification_keys::modelId), modelId}});
}

void EngineTabModel::downloadModel(const QString& id)
{
    requestDownload(id);
}

void EngineTabModel::cancelDownload(const QString& id)
{
    if (services_.modelManager)
        services_.modelManager->cancelDownload(id);
}

void EngineTabModel::requestDelete(const QString& id)
{
    if (!ModelVariant::variant(id))
        return;
    pendingDelete_ = id;
    emit changed();
}

QString EngineTabModel::confirmationTitle() const
{
    return pendingDelete_.isEmpty() ? QString() : settings_texts::deleteModelTitle();
}

QString EngineTabModel::confirmationMessage() const
{
    const auto variant = ModelVariant::variant(pendingDelete_);
    return variant ? settings_texts::deleteModelMessage(variant->displayName, formatModelSize(variant->sizeBytes))
                   : QString();
}

void EngineTabModel::confirm()
{
    const QString id = std::exchange(pendingDelete_, QString());
    downloadAttempts_.remove(id);
    emit changed();
    if (!id.isEmpty() && services_.modelManager)
        services_.modelManager->deleteModel(id);
}

void EngineTabModel::cancelConfirmation()
{
    pendingDelete_.clear();
    emit changed();
}

void EngineTabModel::close()
{
    language_->dismiss();
    cancelConfirmation();
}

void EngineTabModel::loadLanguageOptions(bool commit)
{
    const EngineType engine = effectiveEngine();
    const QString storedId = RecognitionLanguageCatalog::selectedLanguageIdentifier(engine, *services_.settings);
    std::weak_ptr<int> alive = alive_;
    Scheduler* main = services_.mainScheduler;
    speechplatform::SpeechPlatform* platform = services_.speechPlatform;
    auto work = [this, alive, main, platform, engine, storedId, commit] {
        // The lists read the installed language folders: never on the main thread.
        auto options = RecognitionLanguageCatalog::languageOptions(engine, *platform);
        const QString fallback = RecognitionLanguageCatalog::defaultLanguage(engine);
        const auto resolvedFallback = RecognitionLanguageCatalog::resolveSupportedLanguage(fallback, engine, *platform);
        const auto resolvedStored = RecognitionLanguageCatalog::resolveSupportedLanguage(storedId, engine, *platform);
        QString chosen = resolvedStored    ? *resolvedStored
                         : resolvedFallback ? *resolvedFallback
                         : !options.empty() ? options.front().identifier
                                            : fallback;
        main->post([this, alive, engine, options = std::move(options), chosen, commit] {
            if (!alive.expired())
                applyLanguageLoad(engine, options, chosen, commit);
        });
    };
    if (services_.backgroundScheduler)
        services_.backgroundScheduler->post(std::move(work));
    else
        main->post(std::move(work));
}

void EngineTabModel::applyLanguageLoad(EngineType engine, const std::vector<RecognitionLanguageOption>& options,
                                       const QString& chosen, bool commit)
{
    // A load started for another engine than the one chosen now is dropped.
    if (effectiveEngine() != engine)
        return;
    std::vector<MurmoDropdownOption> dropdown;
    for (const auto& option : options)
        dropdown.push_back({option.identifier, option.displayName});
    language_->setOptions(std::move(dropdown));
    const bool differs = chosen != selectedLanguage_;
    selectedLanguage_ = chosen;
    language_->refreshSelection();
    // Showing the pane only shows what applies; the settings and the speech manager learn of a
    // language when the user's own choice changed it.
    if (commit && differs)
        commitLanguageSelection(chosen);
    else if (commit)
        RecognitionLanguageCatalog::storeSelectedLanguage(chosen, engine, *services_.settings);
    emit languageLoaded();
}

void EngineTabModel::setSelectedLanguage(const QString& identifier)
{
    const bool differs = identifier != selectedLanguage_;
    selectedLanguage_ = identifier;
    language_->refreshSelection();
    if (differs)
        commitLanguageSelection(identifier);
}

void EngineTabModel::commitLanguageSelection(const QString& identifier)
{
    diag::line("🌐", "EngineTab", QStringLiteral("Language changed to ") + identifier);
    RecognitionLanguageCatalog::storeSelectedLanguage(identifier, effectiveEngine(), *services_.settings);
    services_.notifications->post(
        QString::fromLatin1(notification_names::languageChanged),
        {{QString::fromLatin1(notification_keys::locale), identifier},
         {QString::fromLatin1(notification_keys::engineType), engine_type::rawValue(effectiveEngine())}});
}

}  // namespace murmo
