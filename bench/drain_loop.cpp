// The ceiling for the agent's drain: the same poll and ack requests over the same HTTP
// client, one after another, with nothing printed. Prints "<jobs> <seconds>" when a poll
// comes back empty.
//
//   drain_loop <store_url> <token> [device_uid]
#include <chrono>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "net/http_client.h"
#include "poller/protocol.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <store_url> <token> [device_uid]\n", argv[0]);
    return 2;
  }
  config::Config cfg;
  cfg.StoreURL = argv[1];
  cfg.AuthToken = argv[2];
  cfg.DeviceUID = argc > 3 ? argv[3] : "drain-loop";
  auto client = net::newPlatformClient();
  auto ctx = core::Context::background();

  long jobs = 0;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto resp = poller::fetchJobs(ctx, *client, cfg);
    if (!resp) {
      std::fprintf(stderr, "%s\n", resp.error().message.c_str());
      return 1;
    }
    if (resp->Jobs.empty()) break;
    for (const auto& job : resp->Jobs) {
      auto ack = poller::sendAck(ctx, *client, job.JobToken, true, "", cfg);
      if (!ack) {
        std::fprintf(stderr, "%s\n", ack.error().message.c_str());
        return 1;
      }
      ++jobs;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%ld %.3f\n", jobs, took.count());
  return 0;
}
