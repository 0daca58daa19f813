#pragma once

// This machine's speed at the Whisper runtime's encoder, as the model recommendation counts on it.
//
// A rate measured while other programs kept the processors busy says more about that moment than
// about the machine: a recommendation that followed it changed from one start to the next, and a
// user could read one model on the engine page and get another downloaded after a restart. So
// one measurement decides, taken when the machine was quiet and kept in the cache folder. Until
// one is kept, each start measures once: a quiet measurement is kept and used, a busy one is
// dropped and the start counts on no speed at all (the recommendation then stays at models every
// machine runs in time, the same at every start). Decided once per start and shared by every
// screen, so the setup's pages and the settings never disagree.

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace murmo {

class MachineSpeed {
public:
    struct Measurement {
        double operationsPerSecond = 0.0;
        // Other programs kept the processors busy while it ran: not this machine's speed.
        bool othersWereBusy = false;
    };

    struct Probe {
        // Where the kept measurement lives.
        QString cacheFile;
        // What a kept measurement was taken on (processor, threads, kernels): one taken on
        // another machine, or with other kernels, is measured again.
        QString machineKey;
        // One measurement of the encoder's kernels; about a tenth of a second on a quiet machine.
        std::function<Measurement()> measure;
    };

    explicit MachineSpeed(Probe probe);

    // The encoder's rate this start counts on, in operations per second: the kept measurement, or
    // one taken now on a quiet machine (and kept). Nothing when the machine was busy and nothing
    // is kept. The first call decides; every later call of the start answers the same.
    std::optional<double> encoderRate();

    // The decision of this process, over this machine's processor, the runtime's kernels and the
    // cache folder. MURMO_MACHINE_LOAD ("quiet" or "busy") stands for the machine's load.
    static MachineSpeed& thisStart();
    static Probe thisMachine();

private:
    std::optional<double> keptRate() const;
    void keep(double rate) const;

    Probe probe_;
    std::mutex mutex_;
    bool decided_ = false;
    std::optional<double> rate_;
};

}  // namespace murmo
