#include "ui/setup/SetupModelStore.h"

#include "speech/ModelManager.h"

namespace murmo {

ModelManagerStore::ModelManagerStore(ModelManager& manager, QObject* parent) : SetupModelStore(parent), manager_(manager)
{
    connect(&manager_, &ModelManager::downloadProgressChanged, this, &SetupModelStore::changed);
    connect(&manager_, &ModelManager::downloadedModelsChanged, this, &SetupModelStore::changed);
    connect(&manager_, &ModelManager::downloadErrorsChanged, this, &SetupModelStore::changed);
}

bool ModelManagerStore::isModelDownloaded(const QString& id)
{
    return manager_.isModelDownloaded(id);
}

std::optional<double> ModelManagerStore::downloadProgress(const QString& id) const
{
    const auto it = manager_.downloadProgress().constFind(id);
    if (it == manager_.downloadProgress().constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> ModelManagerStore::downloadError(const QString& id) const
{
    const auto it = manager_.downloadErrors().constFind(id);
    if (it == manager_.downloadErrors().constEnd())
        return std::nullopt;
    return *it;
}

void ModelManagerStore::downloadModel(const QString& id)
{
    manager_.downloadModel(id);
}

void ModelManagerStore::cancelDownload(const QString& id)
{
    manager_.cancelDownload(id);
}

void ModelManagerStore::deleteModel(const QString& id)
{
    manager_.deleteModel(id);
}

std::optional<ModelVariant> ModelManagerStore::recommendedWhisperModel() const
{
    return ModelVariant::recommendedVariant(EngineType::whisper);
}

std::int64_t ModelManagerStore::availableDiskSpace() const
{
    return ModelManager::availableDiskSpace();
}

}  // namespace murmo
