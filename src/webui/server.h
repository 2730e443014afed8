// The local web UI's request router: the page, the icon and the JSON API the page calls.
//
// The router knows nothing about sockets: http_server.h carries requests to it. Everything
// it needs from the rest of the agent comes through Backend, so tests drive it with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"

namespace webui {

struct HeaderLess {
  bool operator()(std::string_view a, std::string_view b) const {
    return core::asciiLower(std::string(a)) < core::asciiLower(std::string(b));
  }
};
using Headers = std::map<std::string, std::string, HeaderLess>;

struct Request {
  std::string method;
  std::string path;  // without the query
  std::map<std::string, std::string> query;  // first value of each parameter
  Headers headers;  // first value of each header, names case-insensitive
  std::string body;
  // Ends when the server stops; long handlers (the LAN scan) run under it.
  core::Context ctx = core::Context::background();

  const std::string* header(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

using HandlerFunc = std::function<Response(const Request&)>;

// One answer of the LAN scan.
struct FoundPrinter {
  std::string ip;
  int port = 0;
  int64_t latencyMS = 0;
};

// What the API needs from the poller, the outputs and the desktop integration.
struct Backend {
  std::function<nlohmann::ordered_json()> snapshot;  // the poller's status as JSON
  std::function<void()> wake;                         // non-blocking
  std::function<core::Result<void>()> printTestPage;
  std::function<std::vector<FoundPrinter>(const core::Context&, int port)> scanLAN;
  std::function<core::Result<std::vector<std::string>>()> listPrinters;
  std::function<core::Result<void>(bool enabled)> setAutostart;
};

// The configuration as the API sends it: the token never leaves, only whether one is saved.
struct safeConfigDTO {
  std::string StoreURL;
  bool HasToken = false;
  std::string DeviceUID;
  std::string OutputMode;
  std::string LANHost;
  int64_t LANPort = 0;
  std::string WindowsPrinterName;
  int64_t PollIntervalSec = 0;
  bool Autostart = false;
  std::string UILang;
};
safeConfigDTO toSafeConfig(const config::Config& c);
nlohmann::ordered_json toJSON(const safeConfigDTO& c);

// The headers every answer carries: no framing by other sites (a page laid over ours could
// make one click disconnect the agent), no content sniffing, no referrer. The page's own
// answer adds its content policy: only its own inline code, and requests to this agent.
void addSecurityHeaders(Headers& h, bool page = false);

// Sets the JSON content type and no-store, the status, and the body: the value and a line feed.
void writeJSON(Response& w, int status, const nlohmann::ordered_json& value);

// The port asked for by a scan: a decimal 1..65535, otherwise 9100.
int scanPortFromQuery(const std::string* value);

class Server : public std::enable_shared_from_this<Server> {
 public:
  // The store must outlive the server.
  static std::shared_ptr<Server> New(config::Store* store, Backend backend);

  // The router; it keeps the server alive.
  HandlerFunc Handler();
  // The action a quit request runs, 150 ms after its answer. Set once, before serving.
  void SetOnQuit(std::function<void()> action);

  Server(config::Store* store, Backend backend);

 private:
  using Route = Response (Server::*)(const Request&);
  struct RouteEntry {
    std::string path;
    std::vector<std::string> methods;  // empty: any method
    Route handler;
  };

  Response serve(const Request& r);
  Response handleIndex(const Request& r);
  Response handleIcon(const Request& r);
  Response handleStatus(const Request& r);
  Response handleSaveConfig(const Request& r);
  Response handlePair(const Request& r);
  Response handleDisconnect(const Request& r);
  Response handleListPrinters(const Request& r);
  Response handleScanLAN(const Request& r);
  Response handleTestPrint(const Request& r);
  Response handlePollNow(const Request& r);
  Response handleQuit(const Request& r);

  config::Store* store_;
  Backend backend_;
  std::vector<RouteEntry> mux_;
  std::function<void()> onQuit_;
};

}  // namespace webui
