#pragma once

#include "speech/ModelVariant.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace murmo {

class ModelManager;

// What the setup reads and asks of the Whisper model store: download state per model and the
// three operations. `changed` follows every change of progress, downloads or errors.
class SetupModelStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Complete on disk now (a download in progress is not).
    virtual bool isModelDownloaded(const QString& id) = 0;
    // The fraction received while the model downloads; nothing when it does not.
    virtual std::optional<double> downloadProgress(const QString& id) const = 0;
    virtual std::optional<QString> downloadError(const QString& id) const = 0;
    virtual void downloadModel(const QString& id) = 0;
    virtual void cancelDownload(const QString& id) = 0;
    virtual void deleteModel(const QString& id) = 0;
    // The Whisper model to suggest on this computer, or nothing when none fits.
    virtual std::optional<ModelVariant> recommendedWhisperModel() const = 0;
    // Free bytes where models are stored; 0 when unknown.
    virtual std::int64_t availableDiskSpace() const = 0;

signals:
    void changed();
};

// The store over the application's model manager.
class ModelManagerStore final : public SetupModelStore {
    Q_OBJECT
public:
    explicit ModelManagerStore(ModelManager& manager, QObject* parent = nullptr);

    bool isModelDownloaded(const QString& id) override;
    std::optional<double> downloadProgress(const QString& id) const override;
    std::optional<QString> downloadError(const QString& id) const override;
    void downloadModel(const QString& id) override;
    void cancelDownload(const QString& id) override;
    void deleteModel(const QString& id) override;
    std::optional<ModelVariant> recommendedWhisperModel() const override;
    std::int64_t availableDiskSpace() const override;

private:
    ModelManager& manager_;
};

}  // namespace murmo
