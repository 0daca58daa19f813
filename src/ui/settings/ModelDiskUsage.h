#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

namespace murmo {

class ModelManager;
class Scheduler;

// The bytes the downloaded models take, measured on a background queue and kept until a
// download or a deletion changes the models folder. One per model manager, living as its child,
// so the figure outlives the settings panes that show it. Main thread only (the walk excepted).
class ModelDiskUsage : public QObject {
    Q_OBJECT
public:
    static ModelDiskUsage& forManager(ModelManager& manager, Scheduler& background, Scheduler& main);

    // The last measured figure; -1 until the first walk finished.
    std::int64_t bytes() const { return bytes_; }
    bool isMeasured() const { return bytes_ >= 0; }
    // Starts a walk when the figure is stale and none runs.
    void refreshIfStale();

    // How many walks of the models folder ran in this process (for the benchmark).
    static std::uint64_t walkCount() { return walks_.load(); }

signals:
    void changed();

private:
    ModelDiskUsage(ModelManager& manager, Scheduler& background, Scheduler& main);
    void markStale();

    ModelManager& manager_;
    Scheduler& background_;
    Scheduler& main_;
    std::int64_t bytes_ = -1;
    bool stale_ = true;
    bool running_ = false;
    int downloadsRunning_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    static std::atomic<std::uint64_t> walks_;
};

}  // namespace murmo
