// Plain-language explanations of store answers that are not the print plugin's JSON: what
// came back instead, and what usually causes it on a WordPress site.
#pragma once

#include <chrono>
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

// A redirect to wp-login.php, or an answer that is WordPress's login page: a members-only,
// maintenance or coming-soon plugin stands before the print plugin. Pairing again would
// not help.
std::optional<core::Error> loginWall(const net::HttpResponse& resp);

// A transport failure because the store's certificate is expired or not yet valid by this
// PC's clock (a PC whose date is wrong sees every certificate so): the plain explanation
// with today's local date, or nullopt.
std::optional<std::string> clockHint(const core::Error& sendError,
                                     std::chrono::system_clock::time_point now);

// "invalid poll JSON: <decoder error>; the answer began "<first ~100 characters>" (<likely
// cause>)".
core::Error invalidPollJSON(const core::Error& decoderError, std::string_view body);

// An answer in a few words for a message: a web page by its <title> (or its first line of
// text) as the page "…", anything else by its quoted start (answerStart). The page itself
// stays out of the message.
std::string answerSummary(std::string_view body);

// An acknowledgement answered 2xx counts only when the answer is the print plugin's JSON
// (or empty): a login or cache page answered 200 has recorded nothing. The failed ack's
// error, or nullopt when it counts.
std::optional<core::Error> unconfirmedAck(const net::HttpResponse& resp);

// A web page (a doctype, <html>, <head>, <title> or <body> near its start).
bool isWebPage(std::string_view body);

// An error about an answer that keeps the answer itself (trimmed, at most 1 KiB) beside its
// message, for the page's Details: the message names a web page by its title only.
core::Error withAnswer(std::string message, std::string_view body);
// The answer withAnswer kept in e, or empty.
std::string answerOf(const core::Error& e);

// The start of an answer for a message: at most 100 characters, quoted with control
// characters escaped.
std::string answerStart(std::string_view body);

}  // namespace poller
