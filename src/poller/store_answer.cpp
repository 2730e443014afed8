/*
 * Turns answers that are not what the poll or ack expected into messages that say what probably
 * answered and what to change on the store's side. A body is first stripped of its byte-order mark
 * and white space, then judged to be a web page or not, and named by its title or quoted from its
 * start. The explaining functions return nullopt when they recognise nothing, which leaves the
 * message to the caller. withAnswer hangs the start of the body on an error as its cause, and
 * answerOf reads it back for the status detail. Nothing is kept between calls.
 */
#include "poller/store_answer.h"

#include "core/json_read.h"
#include "core/text.h"
#include "core/time_format.h"
#include "net/url.h"
#include "poller/answer_noise.h"

namespace poller {

namespace {

// Counted in decoded characters, not bytes, so a quote in a non-Latin script can be several times
// as many bytes long.
constexpr size_t kQuotedChars = 100;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The body without a byte-order mark and leading white space.
std::string_view bodyText(std::string_view body) {
  // These three bytes are the UTF-8 byte-order mark. Left in place, they would hide a leading "<"
  // or "Warning:" from the checks that look at the first characters.
  if (core::startsWith(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
  return core::trim(body);
}

bool looksLikePHPMessage(std::string_view t) {
  for (std::string_view lead :
       {"Warning:", "Notice:", "Deprecated:", "Fatal error:", "Parse error:", "PHP "})
    if (core::startsWith(t, lead)) return true;
  // With HTML errors on, PHP wraps the word in tags, as in "<br /><b>Warning</b>:", so it is not
  // at the very start. The search stops after 400 bytes so that a page merely quoting such a
  // message further down is not taken for one.
  const std::string_view head = t.substr(0, 400);
  for (std::string_view tag :
       {"Warning</b>:", "Notice</b>:", "Deprecated</b>:", "Fatal error</b>:", "Parse error</b>:"})
    if (contains(head, tag)) return true;
  return false;
}

// The order of the tests matters. PHP's HTML messages also start with "<", so they are tested
// before the web page case. Text after a complete answer is recognised by the decoder's own
// wording, "expected end of input".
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

// The error object of WordPress's REST API, cut down to the two fields used here; message stays
// empty when the answer has none.
struct WPError {
  std::string code;
  std::string message;
};

// Only an object with a string "code" counts. {"code":"rest_forbidden"} is accepted without a
// message, while {"code":401} or a bare array gives nullopt.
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

constexpr const char* kLoginWall =
    "the store's site asks for a login before the print plugin: let /wp-json/kestrovia-pro/ "
    "through (members-only / maintenance / coming-soon plugin)";

constexpr const char* kFirewall =
    "a security plugin or the host's firewall blocked the agent: allow /wp-json/kestrovia-pro/ "
    "for this PC";

// The plugin's own way of saying that no token arrived: kestrovia_missing_token, or any
// code or message that says the token is missing, and only that ("invalid or missing" is
// the plugin refusing a token it got). The agent always sends one.
bool saysTokenMissing(const WPError& e) {
  // The code is tested first, so a code containing missing_token decides whatever the message
  // says. For the message, the exclusions must come before the search: "Invalid or missing token"
  // holds both "missing" and "token" and would otherwise pass. " or " is matched with its spaces,
  // so "authorization" does not trigger it.
  const std::string code = core::asciiLower(e.code);
  const std::string message = core::asciiLower(e.message);
  if (contains(code, "missing_token") || contains(code, "no_token") ||
      contains(code, "token_missing"))
    return true;
  if (code == "kestrovia_unauthorized" || contains(message, "invalid") || contains(message, " or "))
    return false;
  return contains(message, "token") &&
         (contains(message, "missing") || contains(message, "no token") ||
          contains(message, "not provided") || contains(message, "not sent"));
}

constexpr const char* kBeforePlugin =
    "the store's REST API refused the request before the print plugin saw it";

constexpr size_t kSummaryChars = 80;
// How much of an answer is kept for Details.
constexpr size_t kAnswerKept = 1024;
// Marks a cause as a kept answer. withAnswer writes it and answerOf looks for it, so both have to
// use this one constant.
constexpr std::string_view kAnswerLead = "the store's answer: ";

// A leading "<" is not enough, since XML or a PHP message starts that way too; one of the page
// tags must also appear in the first 2000 bytes.
bool isHTML(std::string_view t) {
  if (!core::startsWith(t, "<")) return false;
  const std::string head = core::asciiLower(t.substr(0, 2000));
  return contains(head, "<!doctype html") || contains(head, "<html") || contains(head, "<head") ||
         contains(head, "<title") || contains(head, "<body");
}

// Text between tags with the usual entities decoded and white space run together.
std::string plainText(std::string_view html) {
  std::string out;
  bool inTag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (inTag) {
      inTag = c != '>';
      continue;
    }
    if (c == '<') {
      inTag = true;
      // A tag leaves one space behind so that words on either side do not join: "<p>a</p><p>b</p>"
      // becomes "a b". The space after the last tag is trimmed at the end.
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (c == '&') {
      // Matched exactly as written; an entity not in the table is copied through unchanged. The
      // text is decoded once only, so "&amp;lt;" becomes "&lt;" and not "<".
      static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
          {"&amp;", "&"},   {"&lt;", "<"},     {"&gt;", ">"},    {"&quot;", "\""},
          {"&#039;", "'"},  {"&#39;", "'"},    {"&nbsp;", " "},  {"&#8211;", "–"},
          {"&#8212;", "—"}, {"&ndash;", "–"},  {"&mdash;", "—"}, {"&rsaquo;", "›"},
          {"&#8250;", "›"}, {"&lsaquo;", "‹"}, {"&#8249;", "‹"}, {"&hellip;", "…"},
          {"&#8230;", "…"}};
      bool done = false;
      for (const auto& [name, text] : kEntities)
        if (html.substr(i).starts_with(name)) {
          out += text;
          // Stops on the entity's last character, because the loop's own ++i then steps past it.
          i += name.size() - 1;
          done = true;
          break;
        }
      if (done) continue;
    }
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return core::trimCopy(out);
}

// At most kSummaryChars characters of text, quoted.
std::string shortQuote(std::string_view text) {
  // i is a byte position and n a character count: decodeRune moves i over whole characters, so the
  // cut cannot split one.
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < kSummaryChars; ++n) core::decodeRune(text, i);
  return core::quote(text.substr(0, i)) + (i < text.size() ? "…" : "");
}

// The <title> of a page, or its first text outside <head>, <script> and <style>.
std::string pageName(std::string_view html) {
  // Positions found in the lowered copy are used on html itself, which works only because lowering
  // ASCII letters keeps every byte in its place.
  const std::string lower = core::asciiLower(html);
  if (size_t open = lower.find("<title"); open != std::string::npos) {
    size_t start = lower.find('>', open);
    // A "<title" without its ">" passes npos on to end, so the one check below covers both a
    // broken opening tag and a missing closing one.
    size_t end = start == std::string::npos ? start : lower.find("</title", start);
    if (end != std::string::npos) {
      std::string title = plainText(html.substr(start + 1, end - start - 1));
      if (!title.empty()) return title;
    }
  }
  std::string body(html);
  for (std::string_view tag : {"head", "script", "style"}) {
    for (;;) {
      // Lowered again in each round, as the erase shifts the positions. Each round removes at
      // least one opening tag, so the loop ends; an element that is never closed is removed up to
      // the end of the text.
      std::string low = core::asciiLower(body);
      size_t open = low.find("<" + std::string(tag));
      if (open == std::string::npos) break;
      size_t close = low.find("</" + std::string(tag), open);
      size_t end = close == std::string::npos ? std::string::npos : low.find('>', close);
      body.erase(open, end == std::string::npos ? std::string::npos : end + 1 - open);
    }
  }
  return plainText(body);
}

}  // namespace

std::string answerSummary(std::string_view body) {
  std::string_view t = bodyText(body);
  if (!isHTML(t)) return answerStart(t);
  std::string name = pageName(t);
  return name.empty() ? "an empty web page" : "the page " + shortQuote(name);
}

std::optional<core::Error> loginWall(const net::HttpResponse& resp) {
  // A redirect is judged by its target alone and its body is not looked at. Location may be
  // relative, so it is resolved against the URL that answered; if that fails, the raw header value
  // is used.
  if (resp.status >= 300 && resp.status <= 399) {
    auto location = resp.header("Location");
    if (!location) return std::nullopt;
    std::optional<net::URL> to;
    if (auto from = net::parseURL(resp.url))
      if (auto resolved = net::resolveReference(*from, *location)) to = *resolved;
    std::string path = to ? to->target : *location;
    // Only the part before "?" is searched, so a redirect to "/account?next=wp-login.php" is not
    // taken for the login page.
    if (!contains(core::asciiLower(path.substr(0, path.find('?'))), "wp-login.php"))
      return std::nullopt;
    return core::Error(std::string(kLoginWall) + " (answered " + std::to_string(resp.status) +
                       " to " + answerStart(to ? to->str() : *location) + ")");
  }
  // WordPress's own login page: its form posts to wp-login.php.
  const std::string head = core::asciiLower(std::string_view(resp.body).substr(0, 64 * 1024));
  // Both signs are required: many ordinary pages link to wp-login.php, but the login page also
  // carries the form with this id or name.
  if (contains(head, "wp-login.php") &&
      (contains(head, "id=\"loginform\"") || contains(head, "name=\"loginform\"")))
    return core::Error(std::string(kLoginWall) + " (answered " + std::to_string(resp.status) +
                       " with " + answerSummary(resp.body) + ")");
  return std::nullopt;
}

std::optional<std::string> clockHint(const core::Error& sendError,
                                     std::chrono::system_clock::time_point now) {
  bool dated = false;
  // The certificate message may sit in an inner error, so the chain of causes is followed until
  // one matches or the chain ends. The phrases are in lower case because m is.
  for (const core::Error* e = &sendError; e && !dated; e = e->cause.get()) {
    const std::string m = core::asciiLower(e->message);
    dated = contains(m, "certificate has expired") || contains(m, "certificate is not yet valid") ||
            contains(m, "certificate date") || contains(m, "cert_date_invalid");
  }
  if (!dated) return std::nullopt;
  return "the store's certificate is expired or not yet valid by this PC's clock: check this "
         "PC's date and time (it says " +
         core::formatLocal(now, "%Y-%m-%d") + ")";
}

std::optional<core::Error> unconfirmedAck(const net::HttpResponse& resp) {
  std::string_view t = bodyText(resp.body);
  // An error is returned only for a body that has text but no JSON, neither as a whole nor inside
  // surrounding noise. Whatever JSON is found is enough here; its fields are not examined.
  if (t.empty() || core::json::parse(resp.body) || jsonInsideNoise(resp.body)) return std::nullopt;
  return core::Error("ack HTTP " + std::to_string(resp.status) +
                     " without the print plugin's answer: " + answerSummary(resp.body) +
                     " (a login, cache or security page answered instead; the store did not "
                     "record it)");
}

std::string answerStart(std::string_view body) {
  size_t i = 0;
  for (size_t n = 0; i < body.size() && n < kQuotedChars; ++n) core::decodeRune(body, i);
  std::string q = core::quote(body.substr(0, i));
  // The ellipsis stands outside the quotes, showing it is not part of the answer. A body of
  // exactly 100 characters gets none, one of 101 does.
  if (i < body.size()) q += "…";
  return q;
}

// Tests run from the most to the least specific: a token reported missing, then 403, then the
// kinds of 401. A code starting with "kestrovia_" that does not say the token is missing gives
// nullopt, as the plugin did see the request and its own words should stand.
std::optional<std::string> explainRefusal(const net::HttpResponse& resp) {
  if (resp.status != 401 && resp.status != 403) return std::nullopt;
  const std::string status = "poll answered " + std::to_string(resp.status);
  auto e = wpError(resp.body);
  // The agent sent its token: "missing" means the web server dropped the header.
  if (e && saysTokenMissing(*e))
    return "the store did not receive the printer token (" + status + " " + e->code +
           "): " + kHeaderFixes;
  if (resp.status == 403) {
    if (e && core::startsWith(e->code, "kestrovia_")) return std::nullopt;
    std::string what = e ? e->code : answerSummary(resp.body);
    // An empty body comes back from answerSummary as a pair of quotes with nothing between, which
    // would tell the reader nothing.
    if (what.empty() || what == "\"\"") what = "no text";
    return std::string(kFirewall) + " (" + status + ", " + what + ")";
  }
  if (e) {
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
  // Reached only when the body is no WordPress error. A 401 with this header is HTTP
  // authentication asked for in front of the site, so the header's text is quoted to show which
  // login it is.
  if (auto challenge = resp.header("WWW-Authenticate"))
    return std::string(kBeforePlugin) + " (" + status + " with a password prompt, " +
           core::quote(*challenge) +
           "): the site is password-protected; let \"/kestrovia-pro/v1/\" through without the "
           "password";
  return std::string(kBeforePlugin) + " (" + status +
         ", not a WordPress answer: " + answerStart(bodyText(resp.body)) + ")";
}

bool isWebPage(std::string_view body) {
  return isHTML(bodyText(body));
}

core::Error withAnswer(std::string message, std::string_view body) {
  core::Error e(std::move(message));
  std::string_view t = bodyText(body);
  // The limit is in bytes but the step is a whole character, so the kept text can run a few bytes
  // past 1024 rather than end inside a character.
  size_t i = 0;
  while (i < t.size() && i < kAnswerKept) core::decodeRune(t, i);
  e.cause =
      std::make_shared<const core::Error>(std::string(kAnswerLead) + std::string(t.substr(0, i)));
  return e;
}

std::string answerOf(const core::Error& e) {
  // Looks at the direct cause only. A cause without the lead, such as a decoder error, gives an
  // empty string and not a wrong detail.
  if (!e.cause || !core::startsWith(e.cause->message, kAnswerLead)) return "";
  return e.cause->message.substr(std::string_view(kAnswerLead).size());
}

// A web page takes a path of its own: its start becomes the direct cause, where answerOf finds it,
// and the decoder's complaint survives only as text in the message. For an empty or other answer
// the decoder error itself is kept as the cause below the explanation.
core::Error invalidPollJSON(const core::Error& decoderError, std::string_view body) {
  std::string detail = decoderError.message;
  if (bodyText(body).empty())
    detail += "; the answer was empty";
  else if (isWebPage(body))
    return withAnswer("invalid poll JSON: " + detail + "; the answer was " + answerSummary(body) +
                          " (" + likelyCause(body, decoderError) + ")",
                      body);
  else
    detail +=
        "; the answer began " + answerStart(body) + " (" + likelyCause(body, decoderError) + ")";
  core::Error explained(detail);
  explained.cause = std::make_shared<const core::Error>(decoderError);
  // wrap puts the prefix in front here, while the web page branch writes the same prefix by hand,
  // since its cause is already taken by the answer.
  return core::Error::wrap("invalid poll JSON", std::move(explained));
}

}  // namespace poller
