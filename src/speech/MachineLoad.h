#pragma once

// Whether other programs kept the processors busy while Murmo measured something about this
// machine: a speed measured while the machine was busy says more about that moment than about
// the machine, and must not be kept as the machine's.

namespace murmo::machine_load {

struct Reading {
    // Seconds every processor together spent busy since boot (/proc/stat).
    double systemBusySeconds = 0.0;
    // Seconds of processor time this process used.
    double ownCpuSeconds = 0.0;
    // A monotonic clock, in seconds.
    double wallSeconds = 0.0;
};

Reading now();

// Other programs used more than a quarter of the processors' time between the two readings.
// Murmo's own use does not count: a measurement that keeps every processor busy is quiet.
bool othersWereBusy(const Reading& before, const Reading& after, int processors);

// Whether other programs kept this machine's processors busy since `before`. MURMO_MACHINE_LOAD set
// to "quiet" or "busy" answers instead, for tests on a machine whose load they cannot choose.
bool othersBusySince(const Reading& before);

}  // namespace murmo::machine_load
