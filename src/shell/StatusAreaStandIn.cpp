#include "shell/StatusAreaStandIn.h"

namespace murmo {

StatusAreaStandIn::StatusAreaStandIn(Scheduler& main, Probes probes) : main_(main), probes_(std::move(probes)) {}

void StatusAreaStandIn::statusAreaChanged(bool available)
{
    if (available) {
        pending_.cancel();
        return;
    }
    pending_ = main_.postAfter(seconds(gracePeriod), [this] { showWhenIdle(); });
}

void StatusAreaStandIn::showWhenIdle()
{
    if (probes_.dictating && probes_.dictating()) {
        pending_ = main_.postAfter(seconds(busyPollInterval), [this] { showWhenIdle(); });
        return;
    }
    pending_.cancel();
    probes_.show();
}

}  // namespace murmo
