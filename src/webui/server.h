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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "webui/status_answer.h"

namespace webui {

struct HeaderLess {
  bool operator()(std::string_view a, std::string_view b) const {
    return core::asciiLower(std::string(a)) < core::asciiLower(std::string(b));
  }
};
using Headers = std::map<std::string, std::string, HeaderLess>;

struct Request {
  std::string method;
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // first value of each parameter
  Headers headers;                           // first value of each header, names case-insensitive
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

// One answer of the LAN scan (spooler::DiscoveredPrinter's values, with its names).
struct FoundPrinter {
  std::string IP;
  int Port = 0;
  int64_t LatencyMS = 0;
};

// One kept picture of a printed job or test print (GET "/api/preview/<name>.png").
struct PreviewPicture {
  std::string png;
  int pages = 1;  // pictures of the job it belongs to
};

// What the API needs from the poller, the outputs and the desktop integration.
struct Backend {
  std::function<nlohmann::ordered_json()> snapshot;  // the poller's status as JSON
  // Grows whenever snapshot's answer may have changed. Empty: the status answer is built anew
  // for every request.
  std::function<uint64_t()> snapshotVersion;
  std::function<void()> wake;  // non-blocking
  std::function<core::Result<void>()> printTestPage;
  std::function<std::vector<FoundPrinter>(const core::Context&, int port)> scanLAN;
  std::function<core::Result<std::vector<std::string>>()> listPrinters;
  // A listing made now (the page's Refresh); listPrinters may answer from a recent one.
  std::function<core::Result<std::vector<std::string>>()> refreshPrinters;
  std::function<core::Result<void>(bool enabled)> setAutostart;
  // Whether a tray icon offers Quit (desktop mode on Windows); without one the page does.
  std::function<bool()> hasTray;
  // The picture of that name ("<id>" or "<id>-<page>"), waiting briefly for one still being
  // drawn; nothing when it is not kept. May be empty: no pictures.
  std::function<std::optional<PreviewPicture>(const std::string& name)> preview;
};

// Pictures are served under this path, as <name>.png.
inline constexpr std::string_view kPreviewPath = "/api/preview/";

// The configuration as the API sends it: the token never leaves, only whether one is saved.
// Written with the configuration's own key list, "has_token" in the token's place.
struct safeConfigDTO {
  config::Config Values;  // the token always empty
  bool HasToken = false;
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
  Response handlePreview(const Request& r);  // preview_route.cpp

  config::Store* store_;
  Backend backend_;
  std::vector<RouteEntry> mux_;
  StatusAnswer status_;
  std::function<void()> onQuit_;
};

}  // namespace webui
