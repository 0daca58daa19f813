#include "speech/MachineLoad.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <thread>

#include <time.h>
#include <unistd.h>

namespace murmo::machine_load {

namespace {

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The first line of /proc/stat: user nice system idle iowait irq softirq steal ..., in clock ticks.
double systemBusySeconds()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    if (fields.size() < 9 || fields.first() != "cpu")
        return 0.0;
    double busy = 0.0;
    for (int i : {1, 2, 3, 6, 7, 8})
        busy += fields.at(i).toDouble();
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? busy / double(ticks) : 0.0;
}

}  // namespace

Reading now()
{
    return {systemBusySeconds(), seconds(CLOCK_PROCESS_CPUTIME_ID), seconds(CLOCK_MONOTONIC)};
}

bool othersWereBusy(const Reading& before, const Reading& after, int processors)
{
    const double wall = after.wallSeconds - before.wallSeconds;
    if (wall <= 0.0 || processors < 1)
        return false;
    const double others = (after.systemBusySeconds - before.systemBusySeconds) - (after.ownCpuSeconds - before.ownCpuSeconds);
    return others > 0.25 * wall * processors;
}

bool othersBusySince(const Reading& before)
{
    const QByteArray forced = qgetenv("MURMO_MACHINE_LOAD");
    if (forced == "quiet" || forced == "busy")
        return forced == "busy";
    return othersWereBusy(before, now(), int(std::thread::hardware_concurrency()));
}

}  // namespace murmo::machine_load
