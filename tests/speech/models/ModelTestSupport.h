#pragma once

#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "speech/ModelManager.h"
#include "speech/ModelStorage.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::test {

inline void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// A model folder as a finished download leaves it.
inline void makeCompleteModel(const QString& folder, const QString& file = QStringLiteral("ggml-model.bin"))
{
    writeFile(folder + "/" + file, "weights");
    writeFile(folder + "/" + ModelStorage::kCompletionMarker, "{}");
}

// Collects the lines the code prints on standard output.
class OutputCapture {
public:
    OutputCapture()
    {
        diag::setOutputSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~OutputCapture() { diag::setOutputSink(nullptr); }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A manager over a temporary models folder, driven by manual schedulers.
class ModelManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        models_ = tmp_.path() + "/Murmo/Models";
    }

    void TearDown() override { manager_.reset(); }

    ModelManager& makeManager(ModelManagerOptions options = {})
    {
        if (options.modelsFolder.isEmpty())
            options.modelsFolder = models_;
        options.mainScheduler = &main_;
        options.maintenanceScheduler = &maintenance_;
        options.notifications = &notifications_;
        if (!options.availableDiskSpace)
            options.availableDiskSpace = [this] { return freeSpace_; };
        manager_ = std::make_unique<ModelManager>(std::move(options));
        return *manager_;
    }

    // One maintenance pass and its hand-over to the main thread.
    void runMaintenance()
    {
        maintenance_.runUntilIdle();
        main_.runUntilIdle();
    }

    QString whisperFolder(const char* id) const { return models_ + "/whisper/" + id; }

    QTemporaryDir tmp_;
    QString models_;
    ManualScheduler main_{"main"};
    ManualScheduler maintenance_{"com.murmo.modelmanager.maintenance"};
    NotificationCenter notifications_;
    std::int64_t freeSpace_ = 100'000'000'000;
    std::unique_ptr<ModelManager> manager_;
};

}  // namespace murmo::test
