#pragma once

#include "speech/ModelManager.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace murmo {

class ModelStorage;
class ModelDownloadJob;

// What one download attempt needs; made on the main thread, used on the download thread.
struct ModelDownloadRequest {
    QString modelId;
    std::uint64_t generation = 0;
    QString repository;
    std::optional<QString> subfolder;
    std::optional<QString> onlyFile;  // keep just this listed file (relative to the subfolder)
    QString folder;                   // the model folder
    QString hubBase;                  // checked, ends with "/"
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// Lives on the download thread and runs every download attempt there, each file streamed from
// the network straight to disk. Outcomes and progress go out through the callbacks, called on
// the download thread.
class ModelDownloadWorker final : public QObject {
public:
    using ProgressHandler = std::function<void(const QString& id, std::uint64_t generation, double value)>;
    using OutcomeHandler = std::function<void(const QString& id, std::uint64_t generation, DownloadOutcome outcome,
                                              const QString& message)>;

    ModelDownloadWorker(std::shared_ptr<ModelStorage> storage, ProgressHandler progress, OutcomeHandler outcome);
    // Stops every running attempt without reporting it.
    ~ModelDownloadWorker() override;

    // The request's folder is already registered with the storage (beginDownload); the attempt
    // unregisters it when it ends.
    void start(const ModelDownloadRequest& request);
    // Ends the attempt as cancelled (its folder removed); nothing when it already ended.
    void cancel(std::uint64_t generation);

private:
    QNetworkAccessManager* network();

    std::shared_ptr<ModelStorage> storage_;
    ProgressHandler progress_;
    OutcomeHandler outcome_;
    QNetworkAccessManager* network_ = nullptr;
    std::map<std::uint64_t, ModelDownloadJob*> jobs_;
};

}  // namespace murmo
