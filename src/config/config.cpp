// Reading, checking and saving the configuration. A save writes config.json.tmp (created
// afresh: a stale file or a link at that name is removed, never written through) and renames
// it over config.json, so a crash never leaves half a configuration; when the rename fails the
// bytes are written in place. The token is stored protected (token_protect.h); one this user
// cannot decrypt loads as none, so the agent asks to be paired again.
// Texts the page sends are checked at the edge (CheckSettingText, CheckStoreURL): a control
// character would become an extra request header or a forged log line, and user information
// in a store address is refused; sanitize drops it from an older file, so it is never shown.
#include "config/config.h"

#include <mutex>

#include "config/config_fields.h"
#include "config/token_protect.h"
#include "core/json_read.h"
#include "core/os.h"
#include "core/text.h"
#include "core/user_dirs.h"

namespace config {

using core::trimCopy;

bool Config::IsConfigured() const {
  return !core::trim(StoreURL).empty() && !core::trim(AuthToken).empty();
}

core::Result<std::string> DefaultPath() {
  auto dir = core::os::userConfigDir();
  if (!dir) return dir;
  return core::os::joinPath(core::os::joinPath(*dir, "KestroviaAgent"), "config.json");
}

std::string randomHex(size_t n) {
  std::string bytes(n, '\0');
  // Without random bytes the result is these four digits whatever n is. Otherwise each byte gives
  // two digits, so randomHex(4) returns eight.
  if (!core::os::randomBytes(bytes.data(), n)) return "0000";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string sanitizeUID(std::string_view hostname) {
  std::string out;
  // decodeRune moves i past the character it reads, so the loop has no step of its own.
  for (size_t i = 0; i < hostname.size();) {
    char32_t c = core::decodeRune(hostname, i);
    // Lower-casing first: the only non-ASCII letters whose lower case is ASCII are
    // U+0130 (capital I with dot) and U+212A (Kelvin sign).
    if (c >= 'A' && c <= 'Z')
      c += 32;
    else if (c == 0x130)
      c = 'i';
    else if (c == 0x212A)
      c = 'k';
    // Other characters are dropped, not replaced: "Front Desk_2" becomes "frontdesk2".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += static_cast<char>(c);
  }
  if (out.empty()) return "pos";
  // Only ASCII was kept, so cutting at 16 bytes cannot split a character.
  if (out.size() > 16) out.resize(16);
  return out;
}

Config Default() {
  auto host = core::os::hostname();
  std::string name = host && !host->empty() ? *host : "pos";
  Config c;
  c.DeviceUID = "agent-" + sanitizeUID(name) + "-" + randomHex(4);
  return c;
}

namespace {

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Where the user information of an address ends ("user:pass@"), or npos when it has none.
size_t userInfoEnd(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t authorityEnd = url.find_first_of("/?#\\", start);
  const size_t at = url.substr(0, authorityEnd).rfind('@');
  return at == std::string_view::npos || at < start ? std::string_view::npos : at;
}

// An address from an older file or a hand edit loses its user information: it is never kept,
// written or shown.
std::string withoutUserInfo(std::string url) {
  const size_t at = userInfoEnd(url);
  if (at == std::string::npos) return url;
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  return url.erase(start, at + 1 - start);
}

bool isOutputMode(const std::string& m) {
  return m == kModeLAN || m == kModeGDI || m == kModeRaw || m == kModePreview;
}

}  // namespace

std::string normalizeStoreURL(std::string_view url) {
  return trimTrailingSlashes(trimCopy(url));
}

core::Result<void> CheckSettingText(std::string_view what, std::string_view value) {
  // Only the trimmed text is checked, because sanitize() trims these fields before they are kept.
  if (core::hasControlCharacter(core::trim(value)))
    return core::fail(std::string(what) +
                      " must not contain control characters (line breaks, tabs, NUL)");
  return {};
}

core::Result<void> CheckStoreURL(std::string_view url) {
  if (auto r = CheckSettingText("store address", url); !r) return r;
  if (userInfoEnd(normalizeStoreURL(url)) != std::string::npos)
    return core::fail("store address must not contain a user name or password (user:pass@)");
  return {};
}

Config sanitize(Config c) {
  c.StoreURL = withoutUserInfo(normalizeStoreURL(c.StoreURL));
  c.AuthToken = trimCopy(c.AuthToken);
  // Each prefix is tried once, in this order, on what the one before left: "Bearer Token:abc"
  // loses both and becomes "abc".
  for (std::string_view prefix : {"Bearer ", "bearer ", "Token:", "token:"}) {
    if (core::startsWith(c.AuthToken, prefix))
      c.AuthToken = trimCopy(std::string_view(c.AuthToken).substr(prefix.size()));
  }
  c.DeviceUID = trimCopy(c.DeviceUID);
  if (c.DeviceUID.empty()) c.DeviceUID = "agent-" + randomHex(4);
  if (!isOutputMode(c.OutputMode)) c.OutputMode = kModeLAN;
  c.LANHost = trimCopy(c.LANHost);
  if (c.LANPort < 1 || c.LANPort > 65535) c.LANPort = 9100;
  c.WindowsPrinterName = trimCopy(c.WindowsPrinterName);
  // Too small a value goes to the default, not to the lower bound, while too large a one is cut to
  // the upper bound: 1 gives 5, 2 stays and 90 gives 60.
  if (c.PollIntervalSec < 2) c.PollIntervalSec = 5;
  if (c.PollIntervalSec > 60) c.PollIntervalSec = 60;
  if (c.UILang != "zh") c.UILang = "en";
  return c;
}

core::Result<std::string> encodeConfigFile(const Config& c) {
  // Invalid UTF-8 in a field is written as U+FFFD rather than failing the save.
  return core::json::writeRecord<Config>(c, kConfigFields)
      .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::Result<Config> decodeConfigFile(std::string_view text) {
  if (core::startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  auto j = core::json::parse(text);
  if (!j) return core::fail(j.error());
  // Keys absent from the file keep the values from Default().
  auto read = core::json::readRecord<Config>(*j, "Config", kConfigFields, Default());
  if (!read) return read;
  Config c = std::move(*read);
  if (isProtectedToken(c.AuthToken)) {
    // A token protected for another user or machine reads as none: pair again.
    auto plain = unprotectToken(c.AuthToken);
    c.AuthToken = plain ? *plain : std::string();
  }
  return c;
}

Store::Store(std::string path, Config cfg)
    : path_(std::move(path)), cfg_(std::move(cfg)), rename_(core::os::renameReplace) {}

core::Result<std::unique_ptr<Store>> Store::Load(const std::string& explicitPath) {
  std::string path = explicitPath;
  if (path.empty()) {
    auto p = DefaultPath();
    if (!p) return core::fail(p.error());
    path = *p;
  }
  auto data = core::os::readFile(path);
  if (!data) return core::fail(data.error());
  // When there is no file, the defaults carry a newly drawn device identifier. Load does not save
  // it, so it differs on the next start unless an Update has written it.
  auto c = *data ? decodeConfigFile(**data) : Default();
  if (!c) return core::fail(c.error());
  return std::unique_ptr<Store>(new Store(std::move(path), sanitize(std::move(*c))));
}

Config Store::Get() const {
  std::shared_lock lk(mu_);
  return cfg_;
}

core::Result<Config> Store::Update(Config c) {
  std::unique_lock lk(mu_);
  if (core::trim(c.DeviceUID).empty()) c.DeviceUID = cfg_.DeviceUID;
  c = sanitize(std::move(c));

  if (auto r = core::os::mkdirAll(core::os::dirName(path_)); !r) return core::fail(r.error());
  Config stored = c;
  auto protectedToken = protectToken(c.AuthToken);
  if (!protectedToken) return core::failWrap("protect token", protectedToken.error());
  stored.AuthToken = *protectedToken;
  auto bytes = encodeConfigFile(stored);
  if (!bytes) return core::fail(bytes.error());

  const std::string tmp = path_ + ".tmp";
  // Created afresh: a stale file or a link left at the temporary name is replaced, never
  // written through; the direct write below never follows a link at the path either.
  if (auto r = core::os::createFilePrivate(tmp, *bytes); !r) return core::fail(r.error());
  if (!rename_(tmp, path_)) {
    if (auto r = core::os::writeFilePrivate(path_, *bytes); !r) return core::fail(r.error());
    (void)core::os::removeFile(tmp);
  }
  cfg_ = c;
  version_.fetch_add(1, std::memory_order_release);
  return c;
}

}  // namespace config
