// One settings write, as every changed setting costs it on the thread that changes it: the
// whole file written to a temporary file, checked, synced to the disk and renamed over the old
// one. Prints `settings_save_ms` (median of 41 writes) and `settings_file_bytes` for a file
// holding a year of usage records. Optional argument: the folder to write in (default: a
// temporary folder; the disk it lies on decides the figure).
#include "bench/support/BenchSupport.h"
#include "core/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace murmo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    const QString path = folder + QStringLiteral("/bench-settings.json");
    SettingsStore store(std::make_unique<JsonFileSettingsBackend>(path));
    // A year of daily usage records is the bulk of a real file.
    store.setData(QStringLiteral("usage.dailyRecords.v1"), QByteArray(365 * 240, 'u'));
    store.setBool(QStringLiteral("hasCompletedSetup"), true);

    std::vector<double> saves;
    QElapsedTimer timer;
    for (int i = 0; i < 41; ++i) {
        timer.start();
        store.setString(QStringLiteral("activeNoteID"), QString::number(i));
        saves.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("settings_save_ms: %.2f\n", bench::median(saves));
    std::printf("settings_file_bytes: %lld\n", static_cast<long long>(QFileInfo(path).size()));
    QFile::remove(path);
    return 0;
}
