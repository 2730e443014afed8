// GET /api/preview/<name>.png: one kept picture of a printed job or test print.
#include <nlohmann/json.hpp>

#include "webui/server.h"

namespace webui {

namespace {

// "<16 hex digits>" or that, "-" and a page number: nothing else reaches the picture store.
bool validName(std::string_view name) {
  // Without a dash, find() gives npos and substr(0, npos) is the whole name, so both forms go
  // through the same id check.
  const size_t dash = name.find('-');
  const std::string_view id = name.substr(0, dash);
  if (id.size() != 16) return false;
  // Capitals fail too, so an id has just one accepted spelling.
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  if (dash == std::string_view::npos) return true;
  const std::string_view page = name.substr(dash + 1);
  // Pages run from 1 to 999 without leading zeros: "0123456789abcdef-12" passes, while "-0",
  // "-01", "-1000" or a bare "-" after the id fail.
  if (page.empty() || page.size() > 3 || page[0] == '0') return false;
  for (char c : page)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

Response Server::handlePreview(const Request& r) {
  Response w;
  if (r.method != "GET") {
    w.status = 405;
    w.headers["Content-Type"] = "text/plain; charset=utf-8";
    w.body = "method not allowed\n";
    return w;
  }
  // serve() calls this only for paths that start with kPreviewPath; on a shorter path substr would
  // throw.
  std::string_view file = std::string_view(r.path).substr(kPreviewPath.size());
  constexpr std::string_view kExt = ".png";
  std::optional<PreviewPicture> found;
  // The strict comparison leaves at least one character for the name, so ".png" alone ends in the
  // 404 below.
  if (file.size() > kExt.size() && file.substr(file.size() - kExt.size()) == kExt) {
    const std::string name(file.substr(0, file.size() - kExt.size()));
    // A malformed name, an unset preview callback and a picture the backend does not have all
    // leave found empty and get the same 404.
    if (validName(name) && backend_.preview) found = backend_.preview(name);
  }
  if (!found) {
    writeJSON(w, 404, nlohmann::ordered_json{{"error", "this picture is no longer kept"}});
    return w;
  }
  w.headers["Content-Type"] = "image/png";
  w.headers["Cache-Control"] = "no-store";
  w.headers["X-Content-Type-Options"] = "nosniff";
  w.headers["X-Preview-Pages"] = std::to_string(found->pages);
  w.body = std::move(found->png);
  return w;
}

}  // namespace webui
