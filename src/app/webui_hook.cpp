// The web server's place in start-up and shutdown: Backend filled with the running poller, the
// LAN scan, the printer list cache, the pictures and autostart; the start-up lines logged on
// the server's own thread (which becomes its reader), and start-up going on once the address
// is bound (connections then wait in the backlog) or binding has failed and been reported.
// Stopping gives requests in flight 2 s.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/hooks.h"
#include "app/poll_hook.h"
#include "app/version.h"
#include "autostart/autostart.h"
#include "core/log.h"
#include "desktop/tray.h"
#include "spooler/lan/lan_scanner.h"
#include "spooler/queue/printer_list.h"
#include "spooler/queue/printer_list_cache.h"
#include "webui/http_server.h"
#include "webui/request_guard.h"
#include "webui/server.h"

namespace app {

namespace {

std::mutex webMu;
std::unique_ptr<webui::HttpServer> listening;  // set once the address is bound
std::thread serving;
bool stopping = false;

// The poller is looked up per request: the server is bound before the poll loop starts, so
// that an agent that cannot have its address never polls.
webui::Backend agentBackend(bool desktopMode) {
  webui::Backend b;
  b.snapshot = [] {
    if (auto p = runningPoller()) return poller::toJSON(p->Snapshot());
    poller::StatusSnapshot starting;
    starting.State = "starting";
    return poller::toJSON(starting);
  };
  b.snapshotVersion = []() -> uint64_t {
    auto p = runningPoller();
    return p ? p->snapshotVersion() : 0;
  };
  b.wake = [] {
    if (auto p = runningPoller()) p->Wake();
  };
  b.printTestPage = []() -> core::Result<void> {
    auto p = runningPoller();
    if (!p) return core::fail("the poller is not running");
    return p->PrintLocalTestPage();
  };
  b.scanLAN = [](const core::Context& ctx, int port) {
    std::vector<webui::FoundPrinter> found;
    for (const spooler::DiscoveredPrinter& d : spooler::ScanLAN9100(ctx, port))
      found.push_back({d.IP, d.Port, d.LatencyMS});
    return found;
  };
  // Status answers every few seconds name the printers: from a listing at most ~5 s old.
  auto printers = std::make_shared<spooler::PrinterListCache>(spooler::ListSystemPrinters);
  b.listPrinters = [printers] { return printers->Get(); };
  b.refreshPrinters = [printers] { return printers->Refresh(); };
  b.setAutostart = [](bool enabled) { return autostart::SetEnabled(enabled); };
  b.hasTray = [desktopMode] { return desktopMode && desktop::TrayAvailable(); };
  b.preview = [](const std::string& name) -> std::optional<webui::PreviewPicture> {
    auto pictures = runningPictures();
    if (!pictures) return std::nullopt;
    // A picture is drawn in well under a second after its job; wait that long for it.
    auto found = pictures->Get(name, std::chrono::seconds(3));
    if (!found) return std::nullopt;
    return webui::PreviewPicture{found->picture->PNG, found->pages};
  };
  return b;
}

// Binds addr. Null when it cannot be bound (reported, and the agent shut down) or when the
// agent began stopping meanwhile.
webui::HttpServer* bindServer(const std::string& addr, webui::HandlerFunc handler,
                              const core::CancelFunc& shutdown) {
  auto bound = webui::HttpServer::listen(addr, std::move(handler));
  if (!bound) {
    core::log::print("Web UI server stopped: " + bound.error().message);
    shutdown();
    return nullptr;
  }
  std::lock_guard lock(webMu);
  if (stopping) return nullptr;  // shut down before we got here: never start serving
  listening = std::move(*bound);
  return listening.get();
}

void serveUntilClosed(webui::HttpServer* server, const core::CancelFunc& shutdown) {
  if (auto served = server->serve(); !served) {
    core::log::print("Web UI server stopped: " + served.error().message);
    shutdown();
  }
}

}  // namespace

bool startWebServer(const AgentEnv& env) {
  auto server = webui::Server::New(env.store, agentBackend(env.desktop));
  core::CancelFunc shutdown = env.shutdown;
  server->SetOnQuit([shutdown] {
    core::log::print("User requested Quit from local Web UI.");
    shutdown();
  });

  const std::string addr = env.flags.addr;
  if (auto parsed = webui::parseListenAddress(addr);
      parsed && !webui::isLoopbackHost(parsed->host)) {
    core::log::print("Warning: the local web UI listens on " + addr +
                     ", which is not a loopback address; other machines may reach its settings.");
  }

  // Start-up goes on once the address is bound (connections then wait in its backlog) or
  // binding has failed and been reported.
  std::promise<bool> bound;
  std::future<bool> boundSignal = bound.get_future();
  serving = std::thread([server, addr, shutdown, configPath = env.store->Path(),
                         appURL = env.appURL, bound = std::move(bound)]() mutable {
    core::log::print(std::string("Kestrovia Local Print Agent v") + kVersion + " started");
    core::log::print("  Config : " + configPath);
    core::log::print("  App UI : " + appURL);
    webui::HttpServer* listener = bindServer(addr, server->Handler(), shutdown);
    bound.set_value(listener != nullptr);
    if (listener) serveUntilClosed(listener, shutdown);
  });
  return boundSignal.get();
}

void stopWebServer() {
  bool finished = true;
  {
    std::lock_guard lock(webMu);
    stopping = true;
    if (listening) {
      finished = listening->shutdown(std::chrono::seconds(2));
      // Handlers still running keep using the server: leave it to the ending process.
      if (!finished) (void)listening.release();
    }
  }
  if (!serving.joinable()) return;
  if (finished) {
    serving.join();
  } else {
    serving.detach();
  }
}

}  // namespace app
