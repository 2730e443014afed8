// Plain-language explanations of store answers that are not the print plugin's JSON: what
// came back instead, and what usually causes it on a WordPress site.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"

namespace poller {

// A poll answered 401 that the print plugin did not give as its own token refusal
// ("kestrovia_…"): the token never reached it, or WordPress (or the web server) refused the
// request first. nullopt for the plugin's own refusal, whose "poll HTTP 401: …" text stays.
std::optional<std::string> explainRefusal(const net::HttpResponse& resp);

// "invalid poll JSON: <decoder error>; the answer began "<first ~100 characters>" (<likely
// cause>)".
core::Error invalidPollJSON(const core::Error& decoderError, std::string_view body);

// The start of an answer for a message: at most 100 characters, quoted with control
// characters escaped.
std::string answerStart(std::string_view body);

}  // namespace poller
