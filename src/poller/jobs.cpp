// What happens to one delivered job, from dedupe to acknowledgement.
#include "poller/poller.h"
#include "poller/protocol.h"

namespace poller {

void Poller::processJob(const core::Context&, const core::Result<spooler::SpoolerPtr>&,
                        const config::Config&, const AgentJob& job) {
  // Placeholder until the payload builders land: refuses loudly instead of pretending.
  addActivity(kLevelError, job.JobToken, job.OrderNumber,
              "job processing not available in this build");
}

core::Result<void> Poller::PrintLocalTestPage() {
  return core::fail("test print not available in this build");
}

}  // namespace poller
