// How long the poller waits after failed polls: doubling from the configured interval, capped,
// so a store that is down is not hammered and one that comes back is found within half a
// minute.
#pragma once

#include <chrono>
#include <cstdint>

namespace poller {

// The wait after n failed polls in a row with the configured interval baseSec.
std::chrono::seconds ComputeBackoff(int64_t baseSec, int64_t n);

}  // namespace poller
