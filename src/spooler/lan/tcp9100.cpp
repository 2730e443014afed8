// One LAN job: connect to host:port ("[host]:port" for IPv6) within the time-out, ask the
// printer's status (DLE EOT; paper out, cover open or off-line fail the job unsent; no valid
// answer in time prints as usual and that address is not asked again this run), then send
// under an idle deadline (the job fails when the printer takes no byte for the time-out,
// within an overall cap). The output then ends its side. Where the system tells how much the
// printer's TCP has acknowledged (Linux; Windows with SIO_TCP_INFO), the job has printed the
// moment every byte is acknowledged, whatever the printer does with the connection next (many
// embedded stacks reset it after taking everything); a reset or close with bytes still
// unacknowledged fails it. Where the system cannot tell, the output waits for the printer's
// close: a close, or a printer that stays connected, has printed; a reset after every byte
// was handed over is ambiguous and counts as printed too (the job's bytes were all sent; its
// connections keep a small send buffer for this). Under Wine a reset after the end of the
// stream shows as a plain close.
//
// Only a delivered job's connection is closed normally; every other ends in a reset, which
// drops what the printer has not taken (see socket.h).
#include "spooler/lan/tcp9100.h"

#include <algorithm>

#include "spooler/lan/printer_status.h"
#include "spooler/lan/socket.h"

namespace spooler {

namespace {

using core::Clock;

constexpr auto kDrainLook = std::chrono::milliseconds(1);

std::string jobSize(size_t n) {
  return "(" + std::to_string(n) + " bytes)";
}

core::Error resetError(size_t size) {
  return core::Error("printer reset the connection before taking the whole job " + jobSize(size));
}

core::Error closedEarlyError(size_t size, std::optional<size_t> taken) {
  std::string msg = "printer closed the connection before taking the whole job (" +
                    std::to_string(size) + " bytes";
  if (taken) msg += "; it took " + std::to_string(*taken);
  return core::Error(msg + ")");
}

// Asks DLE EOT; an error when the printer reports a problem or drops the connection. A
// printer that gives no (or no valid) answer in time is remembered and printed to as usual;
// whatever it sends later is read and dropped while waiting for its close.
core::Result<void> askStatus(TCPConn& conn, const std::string& address, size_t size,
                             std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  conn.setWriteDeadline(until);
  std::string_view query = kStatusQuery;
  while (!query.empty()) {
    auto n = conn.write(query);
    if (!n) {
      if (conn.wasReset()) return core::fail(resetError(size));
      return core::failWrap(
          "write to " + address + " failed after 0/" + std::to_string(size) + " bytes", n.error());
    }
    query.remove_prefix(*n);
  }
  std::string answer;
  char buf[16];
  while (answer.size() < kStatusAnswerSize) {
    auto r = conn.read(buf, kStatusAnswerSize - answer.size(), until);
    if (!r) break;  // counts as no answer; the job's own writes will tell
    if (r->reset) return core::fail(resetError(size));
    if (r->closed) return core::fail(closedEarlyError(size, std::nullopt));
    if (r->timedOut) break;
    answer.append(buf, r->n);
  }
  auto status = parseStatusAnswer(answer);
  if (!status) {
    rememberNotAnswering(address);
    return {};
  }
  if (std::string problem = status->problem(); !problem.empty())
    return core::fail("printer reports: " + problem);
  return {};
}

}  // namespace

std::string TCPSpooler::nameFor(const std::string& host, int64_t port) {
  return "TCP " + host + ":" + std::to_string(port);
}

std::shared_ptr<TCPSpooler> NewTCPSpooler(std::string host, int64_t port) {
  return std::make_shared<TCPSpooler>(std::move(host), lanPortOrDefault(port),
                                      std::chrono::seconds(8));
}

// The stream carries no document name.
core::Result<void> TCPSpooler::WriteRaw(const std::string&, std::string_view data) {
  const std::string address = joinHostPort(host_, port_);
  const size_t size = data.size();
  auto dialled = dialTCP(address, timeout_);
  if (!dialled) return core::failWrap("connect " + address + " failed", dialled.error());
  TCPConn& conn = **dialled;
  const auto jobEnd = Clock::now() + waits_.job;

  if (!knownNotAnswering(address)) {
    if (auto st = askStatus(conn, address, size, waits_.status); !st) return st;
  }

  // The deadline moves with every byte the printer takes: a slow printer that keeps
  // reading finishes a long job, one that stops fails after the time-out.
  auto idleDeadline = [&] { return std::min(Clock::now() + timeout_, jobEnd); };
  auto stalled = [&](size_t written) {
    return core::fail("write to " + address + " failed after " + std::to_string(written) + "/" +
                      std::to_string(size) + " bytes: i/o timeout");
  };
  size_t written = 0;
  while (written < size) {
    conn.setWriteDeadline(idleDeadline());
    auto n = conn.write(data.substr(written));
    if (!n) {
      if (conn.wasReset()) return core::fail(resetError(size));
      return core::failWrap("write to " + address + " failed after " + std::to_string(written) +
                                "/" + std::to_string(size) + " bytes",
                            n.error());
    }
    written += *n;
  }

  // A reset from here on is judged by what the printer's TCP has acknowledged.
  auto delivered = [&]() -> core::Result<void> {
    conn.keepUnsentOnClose();
    return {};
  };
  // Unacknowledged sequence space beyond the end-of-stream mark is job data not yet taken.
  auto pendingData = [&]() -> std::optional<size_t> {
    auto q = conn.unacknowledged();
    if (!q) return std::nullopt;
    return *q > 1 ? *q - 1 : 0;
  };
  auto afterReset = [&]() -> core::Result<void> {
    auto left = pendingData();
    if (left && *left > 0) return core::fail(resetError(size));
    return delivered();  // every byte acknowledged, or the system cannot tell
  };

  // Confirmed delivery: end the stream, then wait until the printer has acknowledged every
  // byte (where the system tells; the idle time-out still applies while it drains) or, where
  // it cannot tell, for the printer to close its side.
  if (auto r = conn.shutdownWrite(); !r) {
    if (conn.wasReset()) return afterReset();
    return core::failWrap("shutdown of " + address + " failed", r.error());
  }
  std::optional<size_t> pending = pendingData();
  auto lastProgress = Clock::now();
  auto closeBy = Clock::now() + waits_.close;
  char sink[4096];
  for (;;) {
    const auto now = Clock::now();
    if (pending && *pending == 0) return delivered();
    if (pending) {
      if (now - lastProgress >= timeout_ || now >= jobEnd) return stalled(size - *pending);
    } else if (now >= closeBy) {
      return delivered();  // took every byte and keeps the connection open: printed
    }
    // While the printer drains, look again at what it has taken every millisecond: the job
    // counts as printed from the moment the printer has every byte, and an agent that dies
    // between that moment and noting it prints the job again after its restart.
    auto until = pending ? std::min(now + kDrainLook, jobEnd) : closeBy;
    auto r = conn.read(sink, sizeof sink, until);
    if (!r) return core::failWrap("receive from " + address + " failed", r.error());
    if (r->reset) return afterReset();
    if (r->closed) {
      auto left = pendingData();
      if (left && *left > 0) return core::fail(closedEarlyError(size, size - *left));
      return delivered();
    }
    // Bytes the printer sends (a late status answer, automatic status) are dropped.
    if (auto now2 = pendingData(); now2 && pending && *now2 < *pending) {
      lastProgress = Clock::now();
      pending = now2;
    } else if (now2) {
      pending = now2;
    }
  }
}

}  // namespace spooler
