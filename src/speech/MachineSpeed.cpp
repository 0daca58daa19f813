#include "speech/MachineSpeed.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Diagnostics.h"
#include "speech/MachineLoad.h"
#include "whisper/BlasCore.h"
#include "whisper/EncoderSpeed.h"
#include "whisper/WhisperPipeline.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace murmo {

namespace {

constexpr std::string_view kType = "MachineSpeed";

// The processor as the kernel names it, with the number of threads a decode uses.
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

}  // namespace

MachineSpeed::MachineSpeed(Probe probe) : probe_(std::move(probe))
{}

std::optional<double> MachineSpeed::encoderRate()
{
    std::lock_guard lock(mutex_);
    if (decided_)
        return rate_;
    decided_ = true;
    rate_ = keptRate();
    if (rate_ || !probe_.measure)
        return rate_;
    const Measurement measured = probe_.measure();
    if (measured.operationsPerSecond <= 0.0)
        return rate_;
    if (measured.othersWereBusy) {
        diag::line("🔧", kType,
                   QStringLiteral("The machine was busy while its speed was measured; this start suggests models "
                                  "without it, and a quiet start measures again"));
        return rate_;
    }
    keep(measured.operationsPerSecond);
    rate_ = measured.operationsPerSecond;
    return rate_;
}

std::optional<double> MachineSpeed::keptRate() const
{
    QFile file(probe_.cacheFile);
    if (probe_.cacheFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
    if (kept.value(QStringLiteral("machine")).toString() != probe_.machineKey)
        return std::nullopt;
    const double rate = kept.value(QStringLiteral("operationsPerSecond")).toDouble();
    return rate > 0.0 ? std::optional<double>(rate) : std::nullopt;
}

void MachineSpeed::keep(double rate) const
{
    if (probe_.cacheFile.isEmpty())
        return;
    const QString folder = probe_.cacheFile.left(probe_.cacheFile.lastIndexOf(QLatin1Char('/')));
    if (!folder.isEmpty())
        paths::makeOwnFolder(folder);
    // A cache: failing to keep it only means measuring again at the next start.
    atomic_file::write(probe_.cacheFile, QJsonDocument(QJsonObject{{QStringLiteral("machine"), probe_.machineKey},
                                                                   {QStringLiteral("operationsPerSecond"), rate}})
                                             .toJson(QJsonDocument::Compact));
}

MachineSpeed::Probe MachineSpeed::thisMachine()
{
    const int threads = whisper::defaultThreadCount();
    Probe probe;
    probe.cacheFile = paths::cacheDir() + QStringLiteral("/whisper-encoder-speed.json");
    probe.machineKey = processorKey(threads);
    probe.measure = [threads] {
        const machine_load::Reading before = machine_load::now();
        const double rate = whisper::measureEncoderRate(threads);
        return Measurement{rate, machine_load::othersBusySince(before)};
    };
    return probe;
}

MachineSpeed& MachineSpeed::thisStart()
{
    static MachineSpeed speed(thisMachine());
    return speed;
}

}  // namespace murmo
