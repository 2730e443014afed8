// Test and benchmark peer (Linux): loopback addresses that never answer a connect.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace spooler::testing {

// Runs fn on a thread inside a fresh network namespace with its own loopback (up), where
// TCP SYNs to port on 127.0.0.0/8 are dropped except to the `answering` addresses. Nothing
// leaves the namespace, and it disappears with the thread. Fails (without running fn) where
// namespaces or iptables are not available, typically when not root.
core::Result<void> runWithSilentLoopback(int port, const std::vector<std::string>& answering,
                                         const std::function<void()>& fn);
// The same namespace without the rule: every 127.x address without a listener refuses.
core::Result<void> runWithFreshLoopback(const std::function<void()>& fn);

}  // namespace spooler::testing
