// Routes every request itself (exact paths and methods, our own 404 and 405) and reaches the
// rest of the agent only through Backend (app/webui_hook.cpp fills it). Every answer carries
// the security headers (addSecurityHeaders: no framing, nosniff, no referrer), so no other site
// can frame the page and lay a decoy over its buttons. Settings texts are checked before they
// reach the Store; a save that changes the store address without a new token drops the saved
// token (token_cleared): a token is never sent to another store than the one it was paired with.
#include "webui/server.h"

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config_fields.h"
#include "config/pairing.h"
#include "core/json_read.h"
#include "core/os.h"
#include "icon/icon.h"
#include "webui/page.h"

namespace webui {

using Json = nlohmann::ordered_json;

// Gives null for a missing header. The pointer leads into this request's own map, so it must not
// outlive the request.
const std::string* Request::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? nullptr : &it->second;
}

// HasToken is worked out before the token is cleared, and the clearing touches only the copy in d,
// not the caller's config.
safeConfigDTO toSafeConfig(const config::Config& c) {
  safeConfigDTO d{c, !c.AuthToken.empty()};
  d.Values.AuthToken.clear();
  return d;
}

Json toJSON(const safeConfigDTO& c) {
  Json j = Json::object();
  // The fields come from the shared table, so a field added there appears in the answer by itself.
  // One marked as secret is replaced by has_token, a plain yes or no.
  for (const auto& f : config::kConfigFields) {
    if (f.has(config::kSecretField)) {
      j["has_token"] = c.HasToken;
    } else {
      f.write(j, c.Values);
    }
  }
  return j;
}

// The page may run its own and inline scripts and styles; other answers may load nothing at all.
// Both policies forbid framing, as X-Frame-Options does for browsers that go by that header.
void addSecurityHeaders(Headers& h, bool page) {
  h["X-Frame-Options"] = "DENY";
  h["Content-Security-Policy"] =
      page ? "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
             "'unsafe-inline'; img-src 'self'; base-uri 'none'; form-action 'self'; "
             "frame-ancestors 'none'"
           : "default-src 'none'; frame-ancestors 'none'";
  h["X-Content-Type-Options"] = "nosniff";
  h["Referrer-Policy"] = "no-referrer";
}

void writeJSON(Response& w, int status, const Json& value) {
  w.headers["Content-Type"] = "application/json; charset=utf-8";
  w.headers["Cache-Control"] = "no-store";
  w.status = status;
  // Texts from printers and the store may hold broken UTF-8: replace rather than fail.
  w.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  w.body += '\n';
}

// Falls back to the default instead of reporting an error: a missing or empty value, "0", "65536"
// and "80x" all give 9100, while "515" gives 515.
int scanPortFromQuery(const std::string* value) {
  constexpr int kDefault = 9100;
  if (!value) return kDefault;
  std::string_view text = *value;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // "+515" is decimal too
  long long port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535)
    return kDefault;
  return static_cast<int>(port);
}

namespace {

void writeText(Response& w, int status, std::string_view text) {
  w.status = status;
  w.headers["Content-Type"] = "text/plain; charset=utf-8";
  w.body.assign(text);
  w.body += '\n';
}

Json errorBody(const std::string& message) {
  return Json{{"error", message}};
}

// One JSON value of the request body. A JSON null reads as the empty request.
core::Result<core::json::Json> readBody(const std::string& body) {
  auto parsed = core::json::parse(body);
  if (!parsed) return core::fail(parsed.error());
  // Arrays, strings and numbers are refused here. For null the callers skip their field reader, so
  // their variables keep the empty values set before.
  if (!parsed->is_object() && !parsed->is_null()) return core::fail("not an object");
  return parsed;
}

// Sent in place of the parser's or reader's own message, which is not passed on to the client.
constexpr const char* kInvalidJSON = "invalid JSON payload";
constexpr const char* kTokenForOtherStore =
    "the saved token was for another store; paste a pairing code";

Response badRequest(const core::Error& e) {
  Response w;
  writeJSON(w, 400, errorBody(e.message));
  return w;
}

}  // namespace

// The server must be owned by a shared_ptr, because Handler() calls shared_from_this(), which
// throws for an object that is not.
std::shared_ptr<Server> Server::New(config::Store* store, Backend backend) {
  return std::make_shared<Server>(store, std::move(backend));
}

Server::Server(config::Store* store, Backend backend)
    : store_(store), backend_(std::move(backend)) {
  // "/" has to stay first: serve() takes the front entry for unknown paths. An empty method list
  // lets any method through. Preview paths are missing here because they match by prefix, not as a
  // whole.
  mux_ = {
      {"/", {}, &Server::handleIndex},
      {"/icon.png", {}, &Server::handleIcon},
      {"/api/status", {"GET"}, &Server::handleStatus},
      {"/api/config", {"POST"}, &Server::handleSaveConfig},
      {"/api/pair", {"POST"}, &Server::handlePair},
      {"/api/disconnect", {"POST"}, &Server::handleDisconnect},
      {"/api/printers", {"GET"}, &Server::handleListPrinters},
      {"/api/scan-lan", {"GET", "POST"}, &Server::handleScanLAN},
      {"/api/test-print", {"POST"}, &Server::handleTestPrint},
      {"/api/poll-now", {"POST"}, &Server::handlePollNow},
      {"/api/quit", {"POST"}, &Server::handleQuit},
  };
}

// The returned function holds a shared_ptr, so the server lives at least as long as any copy of
// the handler.
HandlerFunc Server::Handler() {
  auto self = shared_from_this();
  return [self](const Request& r) { return self->serve(r); };
}

void Server::SetOnQuit(std::function<void()> action) {
  onQuit_ = std::move(action);
}

Response Server::serve(const Request& r) {
  // This has to come before the table, where a preview path would count as unknown and fall to the
  // page route.
  if (core::startsWith(r.path, kPreviewPath)) return handlePreview(r);
  // Exact paths; anything unknown falls to the page route, which answers 404.
  const RouteEntry* route = &mux_.front();
  for (const RouteEntry& e : mux_) {
    if (e.path == r.path) {
      route = &e;
      break;
    }
  }
  // The method is checked before the handler runs, so a GET of /api/config or /api/quit gets 405
  // and has no effect.
  if (!route->methods.empty()) {
    bool allowed = false;
    for (const std::string& m : route->methods) allowed = allowed || m == r.method;
    if (!allowed) {
      Response w;
      writeText(w, 405, "method not allowed");
      addSecurityHeaders(w.headers);
      return w;
    }
  }
  Response w = (this->*route->handler)(r);
  // The looser policy goes only to the page itself. handleIndex also answers unknown paths, and
  // its 404 gets the strict one, so the status must be known before the headers are added.
  addSecurityHeaders(w.headers, route->handler == &Server::handleIndex && w.status == 200);
  return w;
}

Response Server::handleIndex(const Request& r) {
  Response w;
  // Reached for any path that no other route matched.
  if (r.path != "/") {
    writeText(w, 404, "404 page not found");
    return w;
  }
  w.headers["Content-Type"] = "text/html; charset=utf-8";
  w.headers["Cache-Control"] = "no-store";
  w.body.assign(indexHTML());
  return w;
}

Response Server::handleIcon(const Request&) {
  Response w;
  w.headers["Content-Type"] = "image/png";
  // Browsers may keep the icon for 86400 seconds, one day, unlike the page and the JSON answers,
  // which are not to be stored.
  w.headers["Cache-Control"] = "public, max-age=86400";
  w.body = icon::RenderIconPNG(64);
  return w;
}

Response Server::handleStatus(const Request& r) {
  // Nothing in the answer counts time by itself (the heartbeat is a moment, the retry wait a
  // figure set with it), so it changes only with the values of the key.
  StatusAnswer::Key key;
  if (backend_.snapshotVersion) key.status = backend_.snapshotVersion();
  key.config = store_->version();
  if (auto list = backend_.listPrinters(); list) key.printers = std::move(*list);
  // The page offers Quit whenever no tray icon does.
  key.hasTray = backend_.hasTray && backend_.hasTray();
  auto answer = status_.get(key, [&] {
    Json printers = nullptr;
    if (key.printers) printers = *key.printers;
    Response built;
    writeJSON(built, 200,
              Json{{"platform", core::os::osName()},
                   {"config", toJSON(toSafeConfig(store_->Get()))},
                   {"status", backend_.snapshot()},
                   {"system_printers", std::move(printers)},
                   {"has_tray", key.hasTray}});
    return std::move(built.body);
  });
  Response w;
  w.headers["Content-Type"] = "application/json; charset=utf-8";
  // Not kept by the browser (the settings are in it); the page asks with the tag itself.
  w.headers["Cache-Control"] = "no-store";
  w.headers["ETag"] = answer->etag;
  if (const std::string* tag = r.header("If-None-Match"); tag && etagMatches(*tag, answer->etag)) {
    w.status = 304;
    return w;
  }
  w.body = answer->body;
  return w;
}

Response Server::handleSaveConfig(const Request& r) {
  Response w;
  auto body = readBody(r.body);
  // A new Config may start with defaults of its own. The four fields below are emptied so that a
  // key missing from the request is not taken for such a default.
  config::Config req;  // the save request: missing keys are empty, 0 or false
  req.OutputMode.clear();
  req.LANPort = 0;
  req.PollIntervalSec = 0;
  req.UILang.clear();
  if (body && body->is_object()) {
    // Fields owned by the agent are skipped, so a client that sends them changes nothing. A reader
    // error turns body into a failure and ends in the same 400 as broken JSON.
    core::json::ObjectReader rd(*body, "saveRequest");
    for (const auto& f : config::kConfigFields)
      if (!f.has(config::kAgentOwnedField)) f.read(rd, req);
    if (!rd.ok()) body = core::fail(*rd.error());
  }
  if (!body) {
    writeJSON(w, 400, errorBody(kInvalidJSON));
    return w;
  }

  // All checks come before Update(), so a refused request leaves the saved settings as they were.
  if (auto ok = config::CheckStoreURL(req.StoreURL); !ok) return badRequest(ok.error());
  // The pairs hold pointers into req, so the texts are checked in place, and the first bad one
  // ends the request.
  for (auto [what, value] :
       {std::pair{"printer token", &req.AuthToken},
        std::pair{"printer name", &req.WindowsPrinterName}, std::pair{"LAN host", &req.LANHost}}) {
    if (auto ok = config::CheckSettingText(what, *value); !ok) return badRequest(ok.error());
  }

  const config::Config current = store_->Get();
  config::Config next = req;
  next.AuthToken = core::trimCopy(req.AuthToken);
  // The saved token belongs to the saved store: sent to another address it would hand the
  // printer's credentials to whoever runs that server.
  bool tokenCleared = false;
  // An empty token means "keep the saved one", but only for the same store. With store A saved, a
  // request for A without a token keeps it; one for B without a token saves none and sets
  // tokenCleared, provided there was a token to lose; one for B with its own token uses that.
  if (next.AuthToken.empty()) {
    if (config::normalizeStoreURL(req.StoreURL) == current.StoreURL)
      next.AuthToken = current.AuthToken;
    else
      tokenCleared = !current.AuthToken.empty();
  }
  // next was built from the request, so the saved device id has to be carried over or a save would
  // overwrite it.
  next.DeviceUID = current.DeviceUID;

  // Everything after this uses the config Update() returned, not next, so the page sees what was
  // really stored.
  auto stored = store_->Update(next);
  if (!stored) {
    writeJSON(w, 500, errorBody(stored.error().message));
    return w;
  }
  // Runs after the save and does not undo it: a failure here still answers 200, with its message
  // as a warning. If the token was dropped as well, the two texts are joined with "; ".
  auto autostart = backend_.setAutostart(stored->Autostart);
  std::string warning = tokenCleared ? kTokenForOtherStore : "";
  if (!autostart) warning += (warning.empty() ? "" : "; ") + autostart.error().message;
  Json answer{{"config", toJSON(toSafeConfig(*stored))}};
  if (!warning.empty()) answer["warning"] = warning;
  if (tokenCleared) answer["token_cleared"] = true;
  if (!autostart) {
    writeJSON(w, 200, answer);
    backend_.wake();
    return w;
  }
  backend_.wake();
  writeJSON(w, 200, answer);
  return w;
}

// An empty object or null leaves the code empty, and ParsePairingCode() is the one to judge it.
Response Server::handlePair(const Request& r) {
  Response w;
  auto body = readBody(r.body);
  std::string code;
  if (body && body->is_object()) {
    core::json::ObjectReader rd(*body, "pairRequest");
    rd.field("pairing_code", code);
    if (!rd.ok()) body = core::fail(*rd.error());
  }
  if (!body) {
    writeJSON(w, 400, errorBody(kInvalidJSON));
    return w;
  }
  auto payload = config::ParsePairingCode(code);
  if (!payload) {
    writeJSON(w, 400, errorBody(payload.error().message));
    return w;
  }
  // The address and token from the code pass the same checks as values typed into the settings
  // form.
  if (auto ok = config::CheckStoreURL(payload->URL); !ok) return badRequest(ok.error());
  if (auto ok = config::CheckSettingText("printer token", payload->Token); !ok)
    return badRequest(ok.error());
  // Starting from the saved config means that pairing changes the store address and the token and
  // keeps the printer settings.
  config::Config next = store_->Get();
  next.StoreURL = payload->URL;
  next.AuthToken = payload->Token;
  auto stored = store_->Update(next);
  if (!stored) {
    writeJSON(w, 500, errorBody(stored.error().message));
    return w;
  }
  backend_.wake();
  // The name comes from the pairing code and is only reported back, not saved here.
  writeJSON(w, 200,
            Json{{"config", toJSON(toSafeConfig(*stored))}, {"paired_name", payload->Name}});
  return w;
}

Response Server::handleDisconnect(const Request&) {
  Response w;
  // Address and token are cleared together, since a saved token belongs to the saved store. All
  // other settings survive a disconnect.
  config::Config next = store_->Get();
  next.StoreURL.clear();
  next.AuthToken.clear();
  auto stored = store_->Update(next);
  if (!stored) {
    writeJSON(w, 500, errorBody(stored.error().message));
    return w;
  }
  backend_.wake();
  writeJSON(w, 200, Json{{"config", toJSON(toSafeConfig(*stored))}});
  return w;
}

Response Server::handleListPrinters(const Request&) {
  Response w;
  // refreshPrinters is optional; without it the list comes from the same call that the status
  // uses.
  auto list = backend_.refreshPrinters ? backend_.refreshPrinters() : backend_.listPrinters();
  // A failed listing is still a 200, with an empty array and a warning, so the caller always finds
  // "printers" to read.
  if (!list) {
    writeJSON(w, 200, Json{{"printers", Json::array()}, {"warning", list.error().message}});
    return w;
  }
  writeJSON(w, 200, Json{{"printers", *list}});
  return w;
}

Response Server::handleScanLAN(const Request& r) {
  auto q = r.query.find("port");
  // The port used is sent back in the answer, so a client whose value was replaced by 9100 can
  // tell.
  const int port = scanPortFromQuery(q == r.query.end() ? nullptr : &q->second);
  // The limit of six seconds is put on top of the request's own context, which is what the scan
  // receives.
  auto [ctx, cancel] = core::withTimeout(r.ctx, std::chrono::seconds(6));
  const std::vector<FoundPrinter> found = backend_.scanLAN(ctx, port);
  Json printers = Json::array();
  for (const FoundPrinter& p : found) {
    printers.push_back(Json{{"ip", p.IP}, {"port", p.Port}, {"latency_ms", p.LatencyMS}});
  }
  Response w;
  writeJSON(w, 200, Json{{"port", port}, {"printers", std::move(printers)}});
  cancel();
  return w;
}

Response Server::handleTestPrint(const Request&) {
  Response w;
  auto printed = backend_.printTestPage();
  // A failed print is reported as 400 with the backend's message, which the page can show.
  if (!printed) {
    writeJSON(w, 400, errorBody(printed.error().message));
    return w;
  }
  writeJSON(w, 200, Json{{"ok", true}});
  return w;
}

Response Server::handlePollNow(const Request&) {
  // Only wakes the backend: the ok below says that the wake was given, not that a poll has
  // finished.
  backend_.wake();
  Response w;
  writeJSON(w, 200, Json{{"ok", true}});
  return w;
}

Response Server::handleQuit(const Request&) {
  Response w;
  writeJSON(w, 200, Json{{"ok", true}});
  // The detached thread takes its own copy of the action and does not touch this server, so it can
  // outlast both the handler and the server. Without an action the request is answered and nothing
  // stops.
  if (onQuit_) {
    // The answer is on its way before the agent begins to stop.
    std::thread([action = onQuit_] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      action();
    }).detach();
  }
  return w;
}

}  // namespace webui
