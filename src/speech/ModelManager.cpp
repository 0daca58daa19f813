#include "speech/ModelManager.h"

#include "core/AppPaths.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/QtScheduler.h"
#include "speech/ModelDownloadWorker.h"
#include "speech/ModelHub.h"
#include "speech/ModelStorage.h"
#include "speech/SpeechTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace murmo {

namespace {

using speech_texts::deleteIncomplete;
using speech_texts::noDownloadSource;
using speech_texts::nothingListed;

QString notEnoughSpace(std::int64_t bytes)
{
    return speech_texts::notEnoughSpace(model_hub::formatFileSize(bytes));
}

}  // namespace

std::unique_ptr<SerialQueue> ModelManager::makeMaintenanceQueue()
{
    auto queue = std::make_unique<SerialQueue>(kMaintenanceQueueLabel);
    queue->post([] { ::setpriority(PRIO_PROCESS, ::gettid(), 10); });
    return queue;
}

ModelManager::ModelManager(Options options, QObject* parent)
    : QObject(parent),
      storage_(std::make_shared<ModelStorage>(
          options.modelsFolder.isEmpty() ? paths::modelsDir() : options.modelsFolder,
          options.catalog.empty() ? ModelVariant::catalog() : std::move(options.catalog))),
      main_(options.mainScheduler),
      maintenance_(options.maintenanceScheduler),
      notifications_(options.notifications),
      availableDiskSpace_(std::move(options.availableDiskSpace))
{
    if (!main_ || !maintenance_ || !notifications_)
        qFatal("ModelManager needs its main scheduler, maintenance queue and notification centre");
    if (!availableDiskSpace_) {
        QString folder = storage_->modelsFolder();
        availableDiskSpace_ = [folder] { return ModelStorage::availableDiskSpace(folder); };
    }

    QString base = options.hubBase;
    if (base.isEmpty())
        base = qEnvironmentVariable(kHubBaseVariable);
    if (base.isEmpty())
        base = QString::fromLatin1(kDefaultHubBase);
    if (auto checked = model_hub::normalizedBase(base, &hubBaseProblem_))
        hubBase_ = *checked;
    else
        diag::plainWarning(hubBaseProblem_);

    paths::makePrivateFolder(storage_->modelsFolder());
    refreshDownloadedModels();
}

ModelManager::~ModelManager()
{
    alive_.reset();
    if (downloadQueue_) {
        downloadQueue_->sync([this] {
            delete worker_;
            worker_ = nullptr;
        });
        downloadQueue_.reset();
    }
}

// ---- Published state ----

QVariantMap ModelManager::downloadProgressMap() const
{
    QVariantMap map;
    for (auto it = downloadProgress_.cbegin(); it != downloadProgress_.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QStringList ModelManager::downloadedModelList() const
{
    QStringList list(downloadedModels_.cbegin(), downloadedModels_.cend());
    list.sort();
    return list;
}

QVariantMap ModelManager::downloadErrorsMap() const
{
    QVariantMap map;
    for (auto it = downloadErrors_.cbegin(); it != downloadErrors_.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void ModelManager::onMain(std::function<void()> fn)
{
    if (main_->isCurrent()) {
        fn();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    main_->post([alive, fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    });
}

void ModelManager::insertDownloaded(const QString& id)
{
    if (downloadedModels_.contains(id))
        return;
    downloadedModels_.insert(id);
    emit downloadedModelsChanged();
}

void ModelManager::removeDownloaded(const QString& id)
{
    if (downloadedModels_.remove(id))
        emit downloadedModelsChanged();
}

void ModelManager::replaceDownloaded(const QSet<QString>& ids)
{
    if (downloadedModels_ == ids)
        return;
    downloadedModels_ = ids;
    emit downloadedModelsChanged();
}

void ModelManager::setDownloadProgress(const QString& id, double value)
{
    onMain([this, id, value] {
        auto it = downloadProgress_.find(id);
        if (it != downloadProgress_.end() && *it == value)
            return;
        downloadProgress_.insert(id, value);
        emit downloadProgressChanged();
    });
}

void ModelManager::clearDownloadProgress(const QString& id)
{
    onMain([this, id] {
        if (downloadProgress_.remove(id))
            emit downloadProgressChanged();
    });
}

void ModelManager::setDownloadError(const QString& id, const QString& text)
{
    onMain([this, id, text] {
        auto it = downloadErrors_.find(id);
        if (it != downloadErrors_.end() && *it == text)
            return;
        downloadErrors_.insert(id, text);
        emit downloadErrorsChanged();
    });
}

void ModelManager::clearDownloadError(const QString& id)
{
    onMain([this, id] {
        if (downloadErrors_.remove(id))
            emit downloadErrorsChanged();
    });
}

// ---- Storage ----

QString ModelManager::modelsFolder() const
{
    return storage_->modelsFolder();
}

QString ModelManager::modelPath(const QString& id) const
{
    return storage_->modelPath(id);
}

QString ModelManager::modelFilePath(const QString& id) const
{
    auto file = model_catalog::modelFileName(id);
    QString folder = modelPath(id);
    if (!file || folder.isEmpty() || !storage_->variant(id))
        return {};
    return folder + QLatin1Char('/') + *file;
}

bool ModelManager::isModelFolderPopulated(const QString& folder)
{
    return ModelStorage::isModelFolderPopulated(folder);
}

bool ModelManager::isModelDownloaded(const QString& id)
{
    const bool populated = ModelStorage::isModelFolderPopulated(modelPath(id)) || storage_->adoptCopiedModel(id);
    // The published set catches up later, on the main thread, even when called there.
    std::weak_ptr<int> alive = alive_;
    main_->post([this, alive, id, populated] {
        if (alive.expired())
            return;
        if (populated)
            insertDownloaded(id);
        else
            removeDownloaded(id);
    });
    return populated;
}

QSet<QString> ModelManager::scanDownloadedModels()
{
    return storage_->scanDownloadedModels();
}

void ModelManager::cleanUpStrayFiles(const QSet<QString>& downloaded)
{
    storage_->cleanUpStrayFiles(downloaded);
}

void ModelManager::refreshDownloadedModels()
{
    std::shared_ptr<ModelStorage> storage = storage_;
    std::weak_ptr<int> alive = alive_;
    Scheduler* main = main_;
    maintenance_->post([this, storage, alive, main] {
        QSet<QString> before = storage->scanDownloadedModels();
        QStringList left;
        for (const auto& item : storage->cleanUpStrayFiles(before))
            left << speech_texts::leftAloneInModelsFolder(item.path, item.reason);
        left.sort();
        QSet<QString> after = storage->scanDownloadedModels();
        main->post([this, alive, after, left] {
            if (alive.expired())
                return;
            replaceDownloaded(after);
            if (left != leftAlone_) {
                leftAlone_ = left;
                emit leftAloneChanged();
            }
        });
    });
}

std::int64_t ModelManager::modelsDiskUsage() const
{
    return storage_->modelsDiskUsage();
}

std::int64_t ModelManager::availableDiskSpace()
{
    return ModelStorage::availableDiskSpace(paths::modelsDir());
}

void ModelManager::deleteModel(const QString& id)
{
    // A download still writing into the folder would bring files back behind our back.
    if (activeTasks_.count(id))
        cancelDownload(id);

    const QString folder = modelPath(id);
    if (!folder.isEmpty()) {
        // The marker goes first: whatever the removal leaves behind never counts as a model. A
        // model folder that is a link is never a model, and what it points to is not ours.
        if (!QFileInfo(folder).isSymLink())
            QFile::remove(folder + QLatin1Char('/') + QLatin1String(ModelStorage::kCompletionMarker));
        storage_->removeModelFolder(folder);
    }
    removeDownloaded(id);
    if (!folder.isEmpty() && ModelStorage::folderHasEntries(folder))
        setDownloadError(id, deleteIncomplete());
    refreshDownloadedModels();
}

// ---- Downloads ----

ModelDownloadWorker* ModelManager::worker()
{
    if (!worker_) {
        std::weak_ptr<int> alive = alive_;
        Scheduler* main = main_;
        worker_ = new ModelDownloadWorker(
            storage_,
            [this, alive, main](const QString& id, std::uint64_t generation, double value) {
                main->post([this, alive, id, generation, value] {
                    if (!alive.expired())
                        handleProgress(id, generation, value);
                });
            },
            [this, alive, main](const QString& id, std::uint64_t generation, DownloadOutcome outcome,
                                const QString& message) {
                main->post([this, alive, id, generation, outcome, message] {
                    if (!alive.expired())
                        handleOutcome(id, generation, outcome, message);
                });
            });
    }
    return worker_;
}

bool ModelManager::isCurrent(const QString& id, std::uint64_t generation) const
{
    auto it = activeTasks_.find(id);
    return it != activeTasks_.end() && it->second.generation == generation;
}

void ModelManager::downloadModel(const QString& id)
{
    if (isModelDownloaded(id))
        return;
    if (downloadProgress_.contains(id))
        return;
    auto variant = storage_->variant(id);
    if (!variant)
        return;
    if (!variant->huggingFaceRepo) {
        setDownloadError(id, noDownloadSource());
        return;
    }
    if (hubBase_.isEmpty()) {
        setDownloadError(id, hubBaseProblem_);
        return;
    }
    if (variant->sizeBytes >= availableDiskSpace_()) {
        setDownloadError(id, notEnoughSpace(variant->sizeBytes));
        return;
    }

    setDownloadProgress(id, 0);
    clearDownloadError(id);
    const QString folder = modelPath(id);
    // Registered before the attempt makes the folder, so no maintenance pass takes it for an
    // orphan; the attempt unregisters it when it ends.
    storage_->beginDownload(folder);

    ModelDownloadRequest request;
    request.modelId = id;
    request.generation = nextGeneration_++;
    request.repository = *variant->huggingFaceRepo;
    request.subfolder = variant->repoSubfolder;
    request.onlyFile = model_catalog::modelFileName(id);
    request.folder = folder;
    request.hubBase = hubBase_;
    request.cancelled = std::make_shared<std::atomic<bool>>(false);
    activeTasks_[id] = ActiveDownload{request.generation, request.cancelled};

    if (!downloadQueue_)
        downloadQueue_ = std::make_unique<SerialQueue>(kDownloadQueueLabel);
    downloadQueue_->post([this, request] { worker()->start(request); });
}

void ModelManager::cancelDownload(const QString& id)
{
    auto it = activeTasks_.find(id);
    if (it != activeTasks_.end()) {
        it->second.cancelled->store(true);
        const std::uint64_t generation = it->second.generation;
        downloadQueue_->post([this, generation] { worker()->cancel(generation); });
        activeTasks_.erase(it);
    }
    // The attempt removes what it wrote itself, on the download thread: only it knows which
    // files in the folder are its own.
    clearDownloadProgress(id);
    removeDownloaded(id);
    std::weak_ptr<int> alive = alive_;
    refreshAfterCancel_ = main_->postAfter(seconds(1.0), [this, alive] {
        if (!alive.expired())
            refreshDownloadedModels();
    });
}

void ModelManager::handleProgress(const QString& id, std::uint64_t generation, double value)
{
    if (isCurrent(id, generation))
        setDownloadProgress(id, value);
}

void ModelManager::handleOutcome(const QString& id, std::uint64_t generation, DownloadOutcome outcome,
                                 const QString& message)
{
    // A cancelled attempt reports long after the user moved on; only the current one counts.
    if (!isCurrent(id, generation))
        return;
    switch (outcome) {
    case DownloadOutcome::Completed:
        completeDownload(id, modelPath(id));
        return;
    case DownloadOutcome::NothingListed:
        setDownloadError(id, nothingListed());
        break;
    case DownloadOutcome::Failed:
        removeDownloaded(id);
        setDownloadError(id, message);
        break;
    case DownloadOutcome::Cancelled:
        removeDownloaded(id);
        break;
    }
    clearDownloadProgress(id);
    activeTasks_.erase(id);
}

void ModelManager::completeDownload(const QString& id, const QString& folder)
{
    insertDownloaded(id);
    clearDownloadProgress(id);
    activeTasks_.erase(id);
    diag::plain(QStringLiteral("Model %1 downloaded successfully to %2").arg(id, folder));
    notifications_->post(QString::fromLatin1(notification_names::modelDownloadCompleted),
                         {{QString::fromLatin1(notification_keys::modelId), id}});
}

}  // namespace murmo
