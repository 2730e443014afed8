// The substitute store: the two agent endpoints of the shop's print plugin, a job queue and
// admin endpoints to load jobs, read acks and inject faults. Loopback only.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/error.h"

namespace store_sim {

struct Options {
  std::string host = "127.0.0.1";  // must be a loopback address
  int port = 0;                    // 0: any free port
  std::string token;               // the bearer token the agent must send
  std::string printerName = "Store Sim Printer";
  int64_t printerID = 1;
  int64_t pollingIntervalSec = 5;
};

class StoreSim {
 public:
  // Binds and starts serving on a background thread.
  static core::Result<std::unique_ptr<StoreSim>> start(Options opts);
  ~StoreSim();

  int port() const;
  std::string url() const;  // the StoreURL an agent is configured with
  // Adds jobs (one job object or an array of them); returns how many were added.
  core::Result<size_t> addJobs(const nlohmann::json& jobs);
  // Blocks until stop() or the process ends.
  void wait();
  void stop();

  struct Impl;

 private:
  explicit StoreSim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Jobs from a JSON file (one job or an array of jobs).
core::Result<nlohmann::json> loadJobsFile(const std::string& path);

}  // namespace store_sim
