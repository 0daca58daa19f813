#pragma once

#include "core/Scheduler.h"
#include "speech/ModelVariant.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace murmo {

class NotificationCenter;
class ModelStorage;
class SerialQueue;
class ModelDownloadWorker;

// How one download attempt ended.
enum class DownloadOutcome { Completed, Cancelled, Failed, NothingListed };

// What a ModelManager works with; every empty field takes the application's own.
struct ModelManagerOptions {
    QString modelsFolder;                             // empty: $XDG_DATA_HOME/Murmo/Models
    // Required, made by the application: the main thread, the background queue of the
    // maintenance pass ("com.murmo.modelmanager.maintenance", at low priority) and the centre
    // "ModelDownloadCompleted" is posted on.
    Scheduler* mainScheduler = nullptr;
    Scheduler* maintenanceScheduler = nullptr;
    NotificationCenter* notifications = nullptr;
    QString hubBase;                                  // empty: $MURMO_MODEL_HUB_BASE, else the public hub
    std::vector<ModelVariant> catalog;                // empty: ModelVariant::catalog()
    std::function<std::int64_t()> availableDiskSpace;  // null: free space of the models volume
};

// The Whisper model store: where each model's files live, which models are downloaded, the
// maintenance pass that removes leftovers, deletion, disk figures, and downloads from the model
// hub with published progress and errors. One shared instance serves the process; tests build
// their own with injected folders, schedulers and hub address.
//
// Published fields change on the main scheduler only; their signals follow each change.
class ModelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap downloadProgress READ downloadProgressMap NOTIFY downloadProgressChanged)
    Q_PROPERTY(QStringList downloadedModels READ downloadedModelList NOTIFY downloadedModelsChanged)
    Q_PROPERTY(QVariantMap downloadErrors READ downloadErrorsMap NOTIFY downloadErrorsChanged)

public:
    static constexpr const char* kMaintenanceQueueLabel = "com.murmo.modelmanager.maintenance";
    static constexpr const char* kDownloadQueueLabel = "com.murmo.modelmanager.download";
    static constexpr const char* kDefaultHubBase = "https://huggingface.co/";
    // Overrides the hub address (mirrors, tests). Plain http is accepted for loopback only.
    static constexpr const char* kHubBaseVariable = "MURMO_MODEL_HUB_BASE";

    using Options = ModelManagerOptions;


    explicit ModelManager(Options options, QObject* parent = nullptr);

    // The queue the application runs the maintenance pass on: background tidying that yields to
    // everything else.
    static std::unique_ptr<SerialQueue> makeMaintenanceQueue();
    ~ModelManager() override;

    // Published state.
    const QMap<QString, double>& downloadProgress() const { return downloadProgress_; }
    const QSet<QString>& downloadedModels() const { return downloadedModels_; }
    const QMap<QString, QString>& downloadErrors() const { return downloadErrors_; }
    QVariantMap downloadProgressMap() const;
    QStringList downloadedModelList() const;  // sorted
    QVariantMap downloadErrorsMap() const;
    // What the last maintenance pass found in the models folder and left as it is (a model
    // placed by hand that fails the check, files of the user's own), one sentence each.
    const QStringList& leftAlone() const { return leftAlone_; }

    QString modelsFolder() const;

    // The folder holding a model's files (no disk access; any thread). Empty for an identifier
    // that cannot name a folder inside the models folder.
    QString modelPath(const QString& id) const;
    // The model file the Whisper runtime loads, inside modelPath(id); empty when the
    // identifier is not a catalog model.
    QString modelFilePath(const QString& id) const;
    // Whether the model is completely on disk, tested now on the calling thread (any thread); a
    // model copied in by hand is checked and marked then (ModelStorage::adoptCopiedModel).
    // downloadedModels catches up on the main thread when it disagrees.
    bool isModelDownloaded(const QString& id);

    // Starts a download; progress, errors and the outcome are published (main thread).
    void downloadModel(const QString& id);
    // Stops a running download and removes its files (main thread).
    void cancelDownload(const QString& id);
    // Removes the model's folder, cancelling its download first when one runs (main thread).
    void deleteModel(const QString& id);

    // Allocated bytes of the models folder, hidden files excepted.
    std::int64_t modelsDiskUsage() const;
    // Free space for the user on the volume of the default models folder; 0 when unreadable.
    static std::int64_t availableDiskSpace();

    // Schedules one maintenance pass (scan, clean-up, scan, publish) and returns at once.
    void refreshDownloadedModels();
    // The catalog models that are complete on disk (maintenance queue).
    QSet<QString> scanDownloadedModels();
    // Removes leftovers, keeping the given models and running downloads (maintenance queue).
    void cleanUpStrayFiles(const QSet<QString>& downloaded);

    // Any thread; applied on the main scheduler.
    void setDownloadProgress(const QString& id, double value);
    void clearDownloadProgress(const QString& id);
    void setDownloadError(const QString& id, const QString& text);
    void clearDownloadError(const QString& id);

    // A model folder counts as downloaded when it is a real folder holding the completion
    // marker that a download writes after its last file.
    static bool isModelFolderPopulated(const QString& folder);

signals:
    void downloadProgressChanged();
    void downloadedModelsChanged();
    void downloadErrorsChanged();
    void leftAloneChanged();

private:
    struct ActiveDownload {
        std::uint64_t generation = 0;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    void insertDownloaded(const QString& id);
    void removeDownloaded(const QString& id);
    void replaceDownloaded(const QSet<QString>& ids);
    // Runs fn on the main scheduler while this manager exists (at once when already there).
    void onMain(std::function<void()> fn);

    void handleProgress(const QString& id, std::uint64_t generation, double value);
    void handleOutcome(const QString& id, std::uint64_t generation, DownloadOutcome outcome, const QString& message);
    void completeDownload(const QString& id, const QString& folder);
    bool isCurrent(const QString& id, std::uint64_t generation) const;
    ModelDownloadWorker* worker();  // download thread only

    std::shared_ptr<ModelStorage> storage_;
    Scheduler* main_;
    Scheduler* maintenance_;
    std::unique_ptr<SerialQueue> downloadQueue_;
    ModelDownloadWorker* worker_ = nullptr;  // lives on downloadQueue_
    NotificationCenter* notifications_;
    QString hubBase_;
    QString hubBaseProblem_;  // why the configured hub address is refused, when it is
    std::function<std::int64_t()> availableDiskSpace_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    QMap<QString, double> downloadProgress_;
    QSet<QString> downloadedModels_;
    QMap<QString, QString> downloadErrors_;
    QStringList leftAlone_;
    std::map<QString, ActiveDownload> activeTasks_;
    std::uint64_t nextGeneration_ = 1;
    DelayedWork refreshAfterCancel_;
};

}  // namespace murmo
