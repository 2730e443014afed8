// The local API on a loopback port for bench/webui_status_bench.sh: a status board holding
// KV_ACTIVITY_ROWS printed jobs (0 by default: a fresh agent) and a fake test print; the printers
// come from the system's spooler through the same cache the agent uses; the LAN scan is a real
// connect scan of 127.0.0.1-254 (loopback only).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "config/config.h"
#include "poller/status_board.h"
#include "spooler/lan/lan_scanner.h"
#include "spooler/queue/printer_list.h"
#include "spooler/queue/printer_list_cache.h"
#include "webui/http_server.h"
#include "webui/server.h"

int main(int argc, char** argv) {
  const std::string addr = argc > 1 ? argv[1] : "127.0.0.1:0";
  const std::string configPath = argc > 2 ? argv[2] : "/tmp/kv-webui-bench-config.json";
  auto store = config::Store::Load(configPath);
  if (!store) return 1;
  const char* rowsText = std::getenv("KV_ACTIVITY_ROWS");
  const int rows = rowsText ? std::atoi(rowsText) : 0;
  auto board = std::make_shared<poller::StatusBoard>();
  board->recordHeartbeat("Bench Shop", 5);
  for (int i = 0; i < rows; ++i) {
    const std::string order = std::to_string(1001 + i);
    board->countPrinted();
    board->addActivity(poller::kLevelInfo, "tok_" + order + "_0123456789abcdef", order,
                       "Printed Order #" + order + " (EN, receipt, 2 KB) -> Preview Only");
  }
  webui::Backend b;
  b.snapshot = [board] { return poller::toJSON(board->snapshot()); };
  b.snapshotVersion = [board] { return board->version(); };
  b.wake = [] {};
  b.printTestPage = [] { return core::Result<void>{}; };
  b.scanLAN = [](const core::Context& ctx, int port) {
    std::vector<std::string> hosts;
    for (int i = 1; i <= 254; ++i) hosts.push_back("127.0.0." + std::to_string(i));
    std::vector<webui::FoundPrinter> found;
    for (auto& d : spooler::ScanHosts(ctx, hosts, port, std::chrono::milliseconds(350)))
      found.push_back({d.IP, d.Port, d.LatencyMS});
    return found;
  };
  auto printers = std::make_shared<spooler::PrinterListCache>(spooler::ListSystemPrinters);
  b.listPrinters = [printers] { return printers->Get(); };
  b.refreshPrinters = [printers] { return printers->Refresh(); };
  b.setAutostart = [](bool) { return core::Result<void>{}; };
  auto server = webui::Server::New(store->get(), b);
  auto http = webui::HttpServer::listen(addr, server->Handler());
  if (!http) {
    std::fprintf(stderr, "%s\n", http.error().message.c_str());
    return 1;
  }
  std::printf("%d\n", (*http)->port());
  std::fflush(stdout);
  return (*http)->serve() ? 0 : 1;
}
