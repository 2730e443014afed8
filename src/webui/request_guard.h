// Keeps other web sites out of the local API. The API has no login: it trusts that only this
// machine can reach it. A page from anywhere can still make the user's browser send
// requests here, so requests must name this server in Host (defeats DNS rebinding), and
// requests that change something, or fetch a receipt's picture, must come from the page's
// own origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "webui/server.h"

namespace webui {

struct ListenAddress {
  std::string host;  // as in the address, brackets removed; empty for every interface
  int port = 0;
};

// "host:port", "[v6]:port" or ":port"; port 0..65535 (0: any free port).
core::Result<ListenAddress> parseListenAddress(std::string_view addr);

// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

// Why the request is refused, or nothing when it may pass. `listen` carries the port the
// server actually listens on.
std::optional<std::string> refusalReason(const Request& r, const ListenAddress& listen);

// The answer to a refused request: 403 with a JSON error.
Response refusedResponse(const std::string& reason);

}  // namespace webui
