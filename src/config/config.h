// The agent's whole configuration: one flat record kept in config.json.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/error.h"

namespace config {

inline constexpr const char* kModeLAN = "lan_9100";
inline constexpr const char* kModeGDI = "windows_gdi";
inline constexpr const char* kModeRaw = "windows_raw";
inline constexpr const char* kModePreview = "preview_only";

struct Config {
  std::string StoreURL;
  std::string AuthToken;  // plain in memory, protected in the file
  std::string DeviceUID;
  std::string OutputMode = kModeLAN;
  std::string LANHost;
  int64_t LANPort = 9100;
  std::string WindowsPrinterName;
  int64_t PollIntervalSec = 5;
  bool Autostart = false;
  std::string UILang = "en";

  // Both the store address and the token are set.
  bool IsConfigured() const;
  bool operator==(const Config&) const = default;
};

// <user config dir>/KestroviaAgent/config.json
core::Result<std::string> DefaultPath();
// The defaults with a fresh device identifier built from the host name.
Config Default();

class Store {
 public:
  // Reads path (the default path when empty) over the defaults; never writes a file.
  static core::Result<std::unique_ptr<Store>> Load(const std::string& path);

  Config Get() const;
  // Grows with every update made; answers built from Get can be kept while it stays the same.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // Normalises c, writes the file (temporary file, then rename) and only then replaces the
  // record in memory. On error the record in force is unchanged (Get() returns it).
  core::Result<Config> Update(Config c);
  const std::string& Path() const { return path_; }

  // Tests replace the rename step to exercise the direct-write fallback.
  using RenameFunc = std::function<core::Result<void>(const std::string&, const std::string&)>;
  void setRenameForTest(RenameFunc f) { rename_ = std::move(f); }

 private:
  Store(std::string path, Config cfg);

  mutable std::shared_mutex mu_;
  const std::string path_;
  Config cfg_;
  std::atomic<uint64_t> version_{0};
  RenameFunc rename_;
};

// The store address as it is saved: surrounding white space and every trailing "/" removed.
std::string normalizeStoreURL(std::string_view url);
// Texts the local UI hands in are refused, not repaired, when they hold a control character
// (CR/LF in a token or address would become extra request headers) or, for the store address,
// a user name or password ("user:pass@"), which would be saved and shown in the clear.
// `what` names the field in the message, for example "printer token".
core::Result<void> CheckSettingText(std::string_view what, std::string_view value);
core::Result<void> CheckStoreURL(std::string_view url);

// Package-internal steps, exposed for tests.
Config sanitize(Config c);
std::string sanitizeUID(std::string_view hostname);
std::string randomHex(size_t n);
// The file's bytes over the defaults, token made plain (not yet sanitized).
core::Result<Config> decodeConfigFile(std::string_view text);
// The file's bytes for c (token already in its stored form).
core::Result<std::string> encodeConfigFile(const Config& c);

}  // namespace config
