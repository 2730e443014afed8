// Test peer: a receipt printer on a loopback port that behaves as told — takes the job,
// resets at once, closes part-way, resets after a number of bytes, never reads, reads
// slowly, keeps the connection open —
// and answers the status query (DLE EOT) with the bytes it is given, or not at all.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "tests/support/loopback_listener.h"

namespace spooler::testing {

struct PrinterScript {
  enum class Mode { TakeAll, ResetAtOnce, CloseAfter, ResetAfter, NeverRead, SlowReader, KeepOpen };
  Mode mode = Mode::TakeAll;
  size_t closeAfter = 0;  // CloseAfter, ResetAfter: job bytes read before closing / resetting
  std::optional<std::string> statusAnswer{};  // sent once the status query has come in
  size_t slowChunk = 1024;                    // SlowReader: bytes per read ...
  std::chrono::milliseconds slowTick{25};     // ... and the pause between reads
  int receiveBuffer = 0;                      // the connections' receive buffer (0: system's)
  std::chrono::milliseconds keepOpen{0};      // KeepOpen: held this long after the end
  bool keepBytes = true;                      // false: jobs() holds empty entries (benchmarks)
};

class ScriptedPrinter {
 public:
  static core::Result<std::unique_ptr<ScriptedPrinter>> start(PrinterScript script);
  ~ScriptedPrinter();
  int port() const { return listener_->port(); }
  // Job bytes of every connection so far (a leading status query taken out).
  std::vector<std::string> jobs();
  // Waits (up to 5 s, scaled) until n connections have ended on the printer's side.
  bool waitForJobs(size_t n);
  // How many connections began with the status query.
  int queries();

 private:
  ScriptedPrinter(PrinterScript s, std::unique_ptr<LoopbackListener> l)
      : script_(std::move(s)), listener_(std::move(l)) {}
  void serve(PeerConn& c);

  const PrinterScript script_;
  std::unique_ptr<LoopbackListener> listener_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> jobs_;
  int queries_ = 0;
  std::thread thread_;
};

}  // namespace spooler::testing
