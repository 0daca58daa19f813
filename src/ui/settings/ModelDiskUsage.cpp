#include "ui/settings/ModelDiskUsage.h"

#include "core/Scheduler.h"
#include "speech/ModelManager.h"

namespace murmo {

std::atomic<std::uint64_t> ModelDiskUsage::walks_{0};

ModelDiskUsage& ModelDiskUsage::forManager(ModelManager& manager, Scheduler& background, Scheduler& main)
{
    if (auto* existing = manager.findChild<ModelDiskUsage*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new ModelDiskUsage(manager, background, main);
}

ModelDiskUsage::ModelDiskUsage(ModelManager& manager, Scheduler& background, Scheduler& main)
    : QObject(&manager), manager_(manager), background_(background), main_(main)
{
    downloadsRunning_ = static_cast<int>(manager_.downloadProgress().size());
    // A finished, failed or cancelled download, a deletion and a rescan all show in the
    // downloaded set or in the number of running downloads.
    connect(&manager_, &ModelManager::downloadedModelsChanged, this, &ModelDiskUsage::markStale);
    connect(&manager_, &ModelManager::downloadErrorsChanged, this, &ModelDiskUsage::markStale);
    connect(&manager_, &ModelManager::downloadProgressChanged, this, [this] {
        const int running = static_cast<int>(manager_.downloadProgress().size());
        if (running != downloadsRunning_) {
            downloadsRunning_ = running;
            markStale();
        }
    });
}

void ModelDiskUsage::markStale()
{
    stale_ = true;
    refreshIfStale();
}

void ModelDiskUsage::refreshIfStale()
{
    if (!stale_ || running_)
        return;
    stale_ = false;
    running_ = true;
    std::weak_ptr<int> alive = alive_;
    ModelManager* manager = &manager_;
    Scheduler* main = &main_;
    background_.post([this, alive, manager, main] {
        if (alive.expired())
            return;
        ++walks_;
        const std::int64_t measured = manager->modelsDiskUsage();
        main->post([this, alive, measured] {
            if (alive.expired())
                return;
            running_ = false;
            const bool differs = measured != bytes_;
            bytes_ = measured;
            if (differs)
                emit changed();
            refreshIfStale();
        });
    });
}

}  // namespace murmo
