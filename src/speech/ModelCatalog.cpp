// The built-in Whisper model catalog and the recommendation for this machine.
#include "speech/ModelManager.h"
#include "speech/ModelVariant.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Diagnostics.h"
#include "speech/MachineLoad.h"
#include "whisper/BlasCore.h"
#include "whisper/EncoderSpeed.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperPipeline.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

namespace murmo {

namespace {

constexpr std::int64_t kGiB = std::int64_t(1) << 30;

// The processor as the kernel names it, with the number of threads a decode uses: the key of
// the cached calibration (a new processor or a changed machine calibrates again).
QString processorKey(int threads)
{
    QString name;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!cpuinfo.atEnd()) {
            const QByteArray line = cpuinfo.readLine();
            if (line.startsWith("model name")) {
                name = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    // The kernels OpenBLAS runs change the rate several times over: a rate measured with other
    // kernels (an older Murmo, OPENBLAS_CORETYPE set since) is not this run's.
    return QStringLiteral("%1|%2 cores|%3 threads|%4 kernels")
        .arg(name)
        .arg(std::thread::hardware_concurrency())
        .arg(threads)
        .arg(QString::fromStdString(whisper::blasCoreChoice().inUse));
}

// The runtime's encoder rate on this machine, in operations per second: measured once per
// machine (about a tenth of a second) and kept in the cache folder, then in memory.
double encoderRate()
{
    static std::mutex mutex;
    static double rate = 0.0;
    std::lock_guard lock(mutex);
    if (rate > 0.0)
        return rate;
    const int threads = whisper::defaultThreadCount();
    const QString key = processorKey(threads);
    const QString path = paths::cacheDir() + QStringLiteral("/whisper-encoder-speed.json");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject cached = QJsonDocument::fromJson(file.readAll()).object();
        if (cached.value(QStringLiteral("machine")).toString() == key)
            rate = cached.value(QStringLiteral("operationsPerSecond")).toDouble();
        file.close();
    }
    if (rate > 0.0)
        return rate;
    const machine_load::Reading before = machine_load::now();
    rate = whisper::measureEncoderRate(threads);
    // Measured while other programs kept the processors busy (a first start during a big build),
    // the rate would pick a smaller model for good: this run uses it, the next start measures again.
    if (machine_load::othersBusySince(before)) {
        diag::line("🔧", "ModelManager",
                   QStringLiteral("The machine was busy while its speed was measured; it is measured again next time"));
        return rate;
    }
    paths::makeOwnFolder(paths::cacheDir());
    // A cache: failing to keep it only means calibrating again next time.
    atomic_file::write(path, QJsonDocument(QJsonObject{{QStringLiteral("machine"), key},
                                                       {QStringLiteral("operationsPerSecond"), rate}})
                                 .toJson(QJsonDocument::Compact));
    return rate;
}

struct CatalogFile {
    const char* id;
    const char* fileName;
    const char* size;  // the released model's size, as the runtime names it
};

// whisper.cpp publishes each model as one ggml file at the repository root.
constexpr CatalogFile kCatalogFiles[] = {
    {"whisper-tiny", "ggml-tiny.bin", "tiny"},
    {"whisper-base", "ggml-base.bin", "base"},
    {"whisper-small", "ggml-small.bin", "small"},
    {"whisper-medium", "ggml-medium.bin", "medium"},
    {"whisper-large-v3-turbo", "ggml-large-v3-turbo.bin", "large-v3-turbo"},
    {"whisper-large-v3", "ggml-large-v3.bin", "large-v3"},
};

ModelVariant entry(const char* id, const char* name, std::int64_t size, int memory, int languages, int speed,
                   int accuracy)
{
    ModelVariant v;
    v.id = QString::fromLatin1(id);
    v.displayName = QString::fromLatin1(name);
    v.engineType = EngineType::whisper;
    v.sizeBytes = size;
    v.memoryMB = memory;
    v.languages = languages;
    v.speedRating = speed;
    v.accuracyRating = accuracy;
    v.huggingFaceRepo = QString::fromLatin1(model_catalog::kHubRepository);
    v.repoSubfolder = std::nullopt;  // the ggml files sit at the repository root
    return v;
}

}  // namespace

const std::vector<ModelVariant>& ModelVariant::catalog()
{
    static const std::vector<ModelVariant> models{
        entry("whisper-tiny", "Tiny", 75'000'000, 200, 47, 5, 1),
        entry("whisper-base", "Base", 140'000'000, 300, 47, 4, 2),
        entry("whisper-small", "Small", 490'000'000, 1024, 47, 3, 3),
        entry("whisper-medium", "Medium", 1'500'000'000, 2500, 47, 2, 4),
        entry("whisper-large-v3-turbo", "Large v3 Turbo", 3'200'000'000, 3500, 99, 3, 5),
        entry("whisper-large-v3", "Large v3", 3'100'000'000, 3900, 99, 1, 5),
    };
    return models;
}

std::vector<ModelVariant> ModelVariant::variants(EngineType engine)
{
    if (engine != EngineType::whisper)
        return {};
    return catalog();
}

std::optional<ModelVariant> ModelVariant::variant(const QString& id)
{
    for (const auto& v : catalog())
        if (v.id == id)
            return v;
    return std::nullopt;
}

std::optional<ModelVariant> ModelVariant::recommendedVariant(EngineType engine)
{
    if (engine != EngineType::whisper)
        return std::nullopt;
    return recommendedVariant(engine, installedMemoryBytes(), ModelManager::availableDiskSpace(),
                              [](const ModelVariant& v) { return estimatedEncodeSeconds(v); });
}

std::optional<ModelVariant> ModelVariant::recommendedVariant(EngineType engine, std::int64_t memory,
                                                             std::int64_t freeSpace, const EncodeSeconds& encodeSeconds)
{
    if (engine != EngineType::whisper)
        return std::nullopt;

    const char* pickId = memory < 12 * kGiB   ? "whisper-base"
                         : memory < 20 * kGiB ? "whisper-small"
                         : memory < 28 * kGiB ? "whisper-medium"
                                              : "whisper-large-v3-turbo";
    auto pick = variant(QString::fromLatin1(pickId));
    if (!pick)
        return std::nullopt;
    // Memory is the upper bound; speed caps it at the most accurate model no bigger whose window
    // encodes in time, else the smallest model.
    auto tooSlow = [&](const ModelVariant& v) {
        return encodeSeconds && encodeSeconds(v) > kMaxEncodeSeconds;
    };
    // Once capped, nothing bigger than the cap is suggested for want of disk space either.
    int memoryCap = std::numeric_limits<int>::max();
    if (tooSlow(*pick)) {
        std::optional<ModelVariant> capped;
        for (const auto& v : catalog())
            if (v.memoryMB <= pick->memoryMB && !tooSlow(v) &&
                (!capped || v.accuracyRating > capped->accuracyRating))
                capped = v;
        if (!capped)
            capped = catalog().front();
        pick = capped;
        memoryCap = pick->memoryMB;
    }
    // An unreadable free space (0) skips the disk comparison.
    if (freeSpace < 1 || freeSpace >= pick->sizeBytes)
        return pick;

    std::vector<ModelVariant> fitting;
    for (const auto& v : catalog())
        if (v.sizeBytes < freeSpace && v.memoryMB <= memoryCap)
            fitting.push_back(v);
    std::stable_sort(fitting.begin(), fitting.end(),
                     [](const ModelVariant& a, const ModelVariant& b) { return a.accuracyRating > b.accuracyRating; });
    if (fitting.empty())
        return std::nullopt;
    return fitting.front();
}

double ModelVariant::estimatedEncodeSeconds(const ModelVariant& v)
{
    const auto hp = model_catalog::dimensions(v.id);
    if (!hp)
        return -1.0;
    return whisper::estimatedEncodeSeconds(*hp, encoderRate());
}

std::int64_t ModelVariant::installedMemoryBytes()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    auto total = std::int64_t(info.totalram) * std::int64_t(info.mem_unit);
    if (total <= 0)
        return 0;
    return (total + kGiB - 1) / kGiB * kGiB;
}

namespace model_catalog {

std::optional<QString> modelFileName(const QString& id)
{
    for (const auto& f : kCatalogFiles)
        if (id == QLatin1String(f.id))
            return QString::fromLatin1(f.fileName);
    return std::nullopt;
}

std::optional<whisper::HyperParameters> dimensions(const QString& id)
{
    for (const auto& f : kCatalogFiles)
        if (id == QLatin1String(f.id))
            return whisper::releasedModelSize(f.size);
    return std::nullopt;
}

std::optional<std::vector<std::string>> languageCodes(const QString& id, const std::vector<std::string>& runtimeCodes)
{
    if (!modelFileName(id))
        return std::nullopt;
    if (id == QLatin1String("whisper-large-v3") || id == QLatin1String("whisper-large-v3-turbo"))
        return runtimeCodes;
    std::vector<std::string> codes = runtimeCodes;
    std::erase(codes, std::string("yue"));
    return codes;
}

}  // namespace model_catalog

}  // namespace murmo
