/*
 * Turns a poll answer that cannot be used into text a shop owner can act on. One path handles a
 * 401: it looks at the JSON error code first, then at the password challenge, then at the raw
 * body, and returns nothing when the usual status text should stand. The other path handles a body
 * that failed to decode and adds its beginning and a likely cause to the decoder's error. The
 * functions keep no state; their results depend on the response, body and error passed in.
 */
#include "poller/store_answer.h"

#include "core/json_read.h"
#include "core/text.h"

namespace poller {

namespace {

// Counts characters, not bytes: a body of three-byte characters is quoted up to 300 bytes.
constexpr size_t kQuotedChars = 100;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The body without a byte-order mark and leading white space.
std::string_view bodyText(std::string_view body) {
  // The mark has to go before trimming, because it would otherwise stand in front of the white
  // space and hide the first real character from the prefix checks.
  if (core::startsWith(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
  return core::trim(body);
}

// Plain-text messages count only at the very start. The HTML form puts markup such as a line break
// before the bold word, so it is searched for within the first 400 bytes; the limit keeps the same
// words deep inside an ordinary page from matching.
bool looksLikePHPMessage(std::string_view t) {
  for (std::string_view lead :
       {"Warning:", "Notice:", "Deprecated:", "Fatal error:", "Parse error:", "PHP "})
    if (core::startsWith(t, lead)) return true;
  const std::string_view head = t.substr(0, 400);
  for (std::string_view tag :
       {"Warning</b>:", "Notice</b>:", "Deprecated</b>:", "Fatal error</b>:", "Parse error</b>:"})
    if (contains(head, tag)) return true;
  return false;
}

// The order of the checks decides the result. A PHP message in HTML form also begins with "<", so
// it must be recognised before the web page check. Trailing output is detected by the JSON
// decoder's wording, "expected end of input", which means a complete value was read and more text
// followed.
std::string likelyCause(std::string_view body, const core::Error& decoderError) {
  std::string_view t = bodyText(body);
  if (looksLikePHPMessage(t))
    return "a PHP warning or error printed before the answer: turn WP_DEBUG_DISPLAY off in "
           "wp-config.php or fix the plugin or theme it names";
  if (contains(decoderError.message, "expected end of input"))
    return "text or HTML after the answer: a plugin or theme printing at the end of every page";
  if (core::startsWith(t, "<"))
    return "a web page instead of the print plugin's answer: a maintenance, cache or security "
           "page, or the site's theme";
  return "not the print plugin's answer";
}

struct WPError {
  std::string code;
  std::string message;
};

// Gives nothing unless the body is a JSON object with a string "code". A missing or non-string
// "message" is tolerated and left empty, since the code alone selects the explanation.
std::optional<WPError> wpError(std::string_view body) {
  auto j = core::json::parse(body);
  if (!j || !j->is_object()) return std::nullopt;
  auto code = j->find("code");
  if (code == j->end() || !code->is_string()) return std::nullopt;
  WPError e{code->get<std::string>(), ""};
  if (auto m = j->find("message"); m != j->end() && m->is_string())
    e.message = m->get<std::string>();
  return e;
}

constexpr const char* kHeaderFixes =
    "the web server drops the Authorization header before WordPress sees it. Fix it on the "
    "store's server with \"CGIPassAuth On\" in its Apache configuration (needed for PHP-FPM "
    "and CGI) or with WordPress's .htaccess rule "
    "\"RewriteRule .* - [E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]\"; WordPress's "
    "Tools > Site Health shows it as the \"Authorization header\" check";

constexpr const char* kBeforePlugin =
    "the store's REST API refused the request before the print plugin saw it";

}  // namespace

std::string answerStart(std::string_view body) {
  // Each decodeRune call moves i past one whole character, so the cut cannot split a multi-byte
  // one. The ellipsis goes outside the quotes and appears only if something was left out; a body
  // of exactly 100 characters gets none.
  size_t i = 0;
  for (size_t n = 0; i < body.size() && n < kQuotedChars; ++n) core::decodeRune(body, i);
  std::string q = core::quote(body.substr(0, i));
  if (i < body.size()) q += "…";
  return q;
}

std::optional<std::string> explainRefusal(const net::HttpResponse& resp) {
  if (resp.status != 401) return std::nullopt;
  const std::string status = "poll answered " + std::to_string(resp.status);
  if (auto e = wpError(resp.body)) {
    if (core::startsWith(e->code, "kestrovia_")) return std::nullopt;
    // The route's permission check refused without a token to look at: what WordPress
    // answers when a plugin's check finds no Authorization header.
    if (e->code == "rest_forbidden")
      return "the store did not receive the printer token (" + status + " " + e->code +
             "): " + kHeaderFixes;
    // Any other WordPress code comes from WordPress itself or a plugin that filters every
    // REST request (rest_not_logged_in: "REST API for logged-in users only").
    std::string why = e->code + (e->message.empty() ? "" : ": " + core::quote(e->message));
    return std::string(kBeforePlugin) + " (" + status + " " + why +
           "): a security plugin or setting that limits the REST API to logged-in users must "
           "let \"/kestrovia-pro/v1/\" through";
  }
  // Reached when the body carried no usable error code, so a WordPress error object takes
  // precedence over a password challenge sent with it.
  if (auto challenge = resp.header("WWW-Authenticate"))
    return std::string(kBeforePlugin) + " (" + status + " with a password prompt, " +
           core::quote(*challenge) +
           "): the site is password-protected; let \"/kestrovia-pro/v1/\" through without the "
           "password";
  // The mark and leading blank space are removed here so that they do not use up the 100 quoted
  // characters.
  return std::string(kBeforePlugin) + " (" + status +
         ", not a WordPress answer: " + answerStart(bodyText(resp.body)) + ")";
}

core::Error invalidPollJSON(const core::Error& decoderError, std::string_view body) {
  std::string detail = decoderError.message;
  // A body of nothing but white space or a byte-order mark counts as empty. Otherwise the
  // untrimmed body is quoted, so leading bytes that may have upset the decoder stay in the
  // excerpt.
  if (bodyText(body).empty())
    detail += "; the answer was empty";
  else
    detail +=
        "; the answer began " + answerStart(body) + " (" + likelyCause(body, decoderError) + ")";
  core::Error explained(detail);
  // Keeps the decoder's error in the chain, so callers can still find it beneath the longer text.
  explained.cause = std::make_shared<const core::Error>(decoderError);
  return core::Error::wrap("invalid poll JSON", std::move(explained));
}

}  // namespace poller
