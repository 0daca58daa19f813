#pragma once

#include "speech/types/EngineType.h"
#include "speech/ModelVariant.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/settings/SettingsServices.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>

namespace murmo {

class ModelDiskUsage;
struct RecognitionLanguageOption;

// What one row of the Whisper model list shows, derived from the model manager's published
// state only (never from the disk).
struct ModelRowState {
    QString id;
    QString displayName;
    QString sizeText;
    QString summary;
    bool isSelected = false;
    bool isRecommended = false;
    bool isDownloaded = false;
    bool isDownloading = false;
    double progress = 0;
    QString percentText;
    QString errorText;

    static ModelRowState make(const ModelVariant& variant, bool isSelected, bool isRecommended,
                              const QSet<QString>& downloaded, const QMap<QString, double>& progress,
                              const QMap<QString, QString>& errors);
    QVariantMap toMap() const;
};

// Decimal sizes in MB or GB, as the model rows and the disk usage line show them.
QString formatModelSize(std::int64_t bytes);
// The progress fraction as a whole percentage, truncated ("99%" for 0.999).
QString formatPercent(double fraction);

// The Models pane: recognition language, engine, Whisper models and their disk usage.
class EngineTabModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* languageDropdown READ languageDropdown CONSTANT)
    Q_PROPERTY(QVariantList engines READ engines NOTIFY changed)
    Q_PROPERTY(bool showModels READ showModels NOTIFY changed)
    Q_PROPERTY(QString standInText READ standInText NOTIFY changed)
    Q_PROPERTY(QString modelSectionTitle READ modelSectionTitle NOTIFY changed)
    Q_PROPERTY(QVariantList modelRows READ modelRows NOTIFY changed)
    Q_PROPERTY(QStringList leftAloneTexts READ leftAloneTexts NOTIFY changed)
    Q_PROPERTY(bool showStorage READ showStorage NOTIFY changed)
    Q_PROPERTY(QString diskUsageText READ diskUsageText NOTIFY changed)
    Q_PROPERTY(bool confirmationVisible READ confirmationVisible NOTIFY changed)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY changed)
    Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY changed)
public:
    // Asks for the recommendation; the application's rule by default.
    using Recommender = std::function<std::optional<ModelVariant>(EngineType)>;

    EngineTabModel(const SettingsServices& services, Recommender recommend = {}, QObject* parent = nullptr);
    ~EngineTabModel() override;

    EngineType effectiveEngine() const;
    MurmoDropdownModel* languageDropdown() const { return language_; }
    QString selectedLanguage() const { return selectedLanguage_; }
    QVariantList engines() const;
    bool showModels() const { return effectiveEngine() == EngineType::whisper; }
    // Which recognizer really takes the dictations and why, while it is not the chosen one.
    QString standInText() const { return services_.recognizerStandIn ? services_.recognizerStandIn() : QString(); }
    QString modelSectionTitle() const;
    std::vector<ModelRowState> modelRowStates() const;
    QVariantList modelRows() const;
    // What the models folder holds that Murmo does not use and left as it is, one sentence each.
    QStringList leftAloneTexts() const;
    bool showStorage() const;
    QString diskUsageText() const;

    Q_INVOKABLE void selectEngine(const QString& rawValue);
    void selectEngine(EngineType engine);
    Q_INVOKABLE void selectModel(const QString& id);
    Q_INVOKABLE void downloadModel(const QString& id);
    Q_INVOKABLE void cancelDownload(const QString& id);
    // Deleting asks first; confirm() deletes.
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancelConfirmation();
    Q_INVOKABLE void close();

    bool confirmationVisible() const { return !pendingDelete_.isEmpty(); }
    QString confirmationTitle() const;
    QString confirmationMessage() const;

    // Runs when the pane comes on screen and whenever "selectedEngine" changes.
    // `commit`: the result is stored and announced when it differs (after the user chose an
    // engine); on appearance it is only shown.
    void loadLanguageOptions(bool commit = false);
    void setSelectedLanguage(const QString& identifier);
    void commitLanguageSelection(const QString& identifier);

signals:
    void changed();
    // A language load applied its result (tests wait for it).
    void languageLoaded();

private:
    void postEngineChanged(EngineType engine, const QString& modelId);
    void startDownloadIfNeeded(const QString& id);
    // Asks the model manager for a download, counting the attempts the row shows.
    void requestDownload(const QString& id);
    void applyLanguageLoad(EngineType engine, const std::vector<RecognitionLanguageOption>& options,
                           const QString& chosen, bool commit);

    SettingsServices services_;
    Recommender recommend_;
    MurmoDropdownModel* language_ = nullptr;
    ModelDiskUsage* diskUsage_ = nullptr;
    QString selectedLanguage_ = QStringLiteral("en-US");
    QString lastSelectedEngine_;
    QString pendingDelete_;
    // Download attempts per model since the pane opened (one more when it opened on an error).
    QHash<QString, int> downloadAttempts_;
    // Asked once when the pane is made: the rule reads memory and free space.
    std::optional<QString> recommendedId_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace murmo
