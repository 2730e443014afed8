/*
 * Checks the configuration from both ends: what Store reads from and writes to disk, and what the
 * pure steps behind it do to a single value. File tests put bytes in a temporary directory, load
 * them, change the record through Update, and then judge the result from the raw file or from a
 * second Store that knows only what reached the disk. The Sanitize and Config suites call
 * sanitize, sanitizeUID, randomHex, Default and IsConfigured directly and need no file.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "config/token_protect.h"
#include "core/json_read.h"
#include "core/os.h"
#include "tests/support/temp_dir.h"

namespace config {
namespace {

// A missing file and a read error both come back as an empty string, so tests that care whether
// the file exists ask fileExists instead.
std::string readAll(const std::string& path) {
  auto r = core::os::readFile(path);
  return r && *r ? **r : std::string();
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: after a failed write
// the calling test is marked failed but carries on.
void writeAll(const std::string& path, std::string_view data) {
  ASSERT_TRUE(core::os::writeFilePrivate(path, data));
}

class ConfigFile : public ::testing::Test {
 protected:
  // Must stay declared before path: members are initialised in declaration order, and path is
  // built from dir.path().
  testsupport::TempDir dir;
  std::string path = core::os::joinPath(dir.path(), "config.json");

  // Every call builds a new Store from the file, so a second load() shows what was saved, not what
  // the first Store holds in memory. A failed load is recorded as a test failure and gives null.
  std::unique_ptr<Store> load() {
    auto s = Store::Load(path);
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : nullptr;
  }
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
  auto s = load();
  Config c = s->Get();
  EXPECT_EQ(c.OutputMode, "lan_9100");
  EXPECT_EQ(c.LANPort, 9100);
  EXPECT_EQ(c.PollIntervalSec, 5);
  EXPECT_FALSE(c.Autostart);
  EXPECT_EQ(c.UILang, "en");
  // The rest of the identifier depends on the host name and on random digits, so only the prefix
  // is fixed.
  EXPECT_TRUE(c.DeviceUID.starts_with("agent-"));
  EXPECT_FALSE(c.IsConfigured());
  EXPECT_EQ(s->Path(), path);
  EXPECT_FALSE(core::os::fileExists(path));
}

TEST_F(ConfigFile, ByteOrderMarkAndLenientKeys) {
  // One file with four oddities: a byte order mark, an upper-case key, an unknown key and an
  // interval below the minimum of 2. In the address the trailing blank must be trimmed first,
  // otherwise it would hide the "/" from the slash removal.
  writeAll(path,
           "\xEF\xBB\xBF{\"STORE_URL\":\"https://shop.test/ \",\"poll_interval_sec\":1,"
           "\"extra\":true}");
  Config c = load()->Get();
  EXPECT_EQ(c.StoreURL, "https://shop.test");
  EXPECT_EQ(c.PollIntervalSec, 5);
  // Keys absent from the file keep their defaults, because the record is read over Default().
  EXPECT_EQ(c.LANPort, 9100);
  EXPECT_EQ(c.OutputMode, "lan_9100");
}

TEST_F(ConfigFile, HandEditedLegacyBytesLoadAndSaveAsValidText) {
  // A printer name typed in a Windows code page: the file still loads, and the next save
  // writes the bad byte as U+FFFD.
  writeAll(path,
           "{\"windows_printer_name\":\"Kasse K\xFC"
           "che\",\"lan_port\":9101}");
  auto s = load();
  ASSERT_TRUE(s);
  // The bad byte is already U+FFFD in memory after loading, not only after the save. The literals
  // are split before "che" because c is a hex digit and would be taken into the \x escape.
  EXPECT_EQ(s->Get().WindowsPrinterName,
            "Kasse K\xEF\xBF\xBD"
            "che");
  EXPECT_EQ(s->Get().LANPort, 9101);
  ASSERT_TRUE(s->Update(s->Get()));
  EXPECT_NE(readAll(path).find("\"Kasse K\xEF\xBF\xBD"
                               "che\""),
            std::string::npos);
}

TEST_F(ConfigFile, BrokenFilesFailAndAreLeftAlone) {
  // In turn: JSON cut short, a string where a number is needed, and an array where the record
  // should be an object.
  for (std::string bad : {"{\"lan_port\":", "{\"lan_port\":\"9100\"}", "[1]"}) {
    writeAll(path, bad);
    auto s = Store::Load(path);
    EXPECT_FALSE(s) << bad;
    EXPECT_EQ(readAll(path), bad);
  }
  // The last text, "[1]", is still in the file. It is valid JSON, so the failure comes from
  // reading the record, whose message carries the name "Config".
  auto s = Store::Load(path);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("Config"), std::string::npos) << s.error().message;
}

TEST_F(ConfigFile, WrittenFormatIsExactAndTokenIsProtected) {
  auto s = load();
  Config c = s->Get();
  c.StoreURL = "https://shop.example";
  c.AuthToken = "tok-SECRET-123";
  c.DeviceUID = "agent-frontdesk-1234abcd";
  c.OutputMode = "preview_only";
  c.Autostart = true;
  ASSERT_TRUE(s->Update(c));

  std::string file = readAll(path);
  EXPECT_EQ(file.find("tok-SECRET-123"), std::string::npos);
  auto j = core::json::parse(file);
  ASSERT_TRUE(j);
  // The protected text is taken from the file and put into the expected text below, so everything
  // around it can be compared exactly.
  std::string stored = (*j)["auth_token"].get<std::string>();
  EXPECT_TRUE(isProtectedToken(stored));

  std::string want =
      "{\n"
      "  \"store_url\": \"https://shop.example\",\n"
      "  \"auth_token\": \"" +
      stored +
      "\",\n"
      "  \"device_uid\": \"agent-frontdesk-1234abcd\",\n"
      "  \"output_mode\": \"preview_only\",\n"
      "  \"lan_host\": \"\",\n"
      "  \"lan_port\": 9100,\n"
      "  \"windows_printer_name\": \"\",\n"
      "  \"poll_interval_sec\": 5,\n"
      "  \"autostart\": true,\n"
      "  \"ui_lang\": \"en\"\n"
      "}";
  // Byte for byte: the key order of kConfigFields, the two-blank indent and the absence of a final
  // newline are all part of the format.
  EXPECT_EQ(file, want);
  EXPECT_FALSE(core::os::fileExists(path + ".tmp"));

  // Reloading gives the plain token back.
  EXPECT_EQ(load()->Get().AuthToken, "tok-SECRET-123");
}

TEST_F(ConfigFile, PlainTokenIsProtectedAtNextSave) {
  // Two blanks follow "Bearer": removing the prefix takes one and the trim after it takes the
  // other.
  writeAll(path, R"({"store_url":"http://s","auth_token":"Bearer  plain-tok"})");
  auto s = load();
  EXPECT_EQ(s->Get().AuthToken, "plain-tok");
  EXPECT_TRUE(s->Get().IsConfigured());
  // Loading never writes, so the plain token stays on disk until this save, even though no value
  // changes.
  ASSERT_TRUE(s->Update(s->Get()));
  EXPECT_EQ(readAll(path).find("plain-tok"), std::string::npos);
  EXPECT_EQ(load()->Get().AuthToken, "plain-tok");
}

TEST_F(ConfigFile, ForeignProtectedTokenLoadsAsUnconfigured) {
  // Tokens that carry a marker but cannot be turned back into plain text. The load must still
  // succeed, keeping the address and dropping just the token.
  for (std::string foreign :
       {std::string(kDpapiMarker) + "AQAAANCMnd8BFdERjHoAwE/Cl+s=",
        std::string(kSecretboxMarker) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        std::string(kSecretboxMarker) + "not base64!"}) {
    writeAll(path, R"({"store_url":"http://s","auth_token":")" + foreign + "\"}");
    Config c = load()->Get();
    EXPECT_EQ(c.AuthToken, "") << foreign;
    EXPECT_FALSE(c.IsConfigured());
  }
}

TEST_F(ConfigFile, UpdateKeepsStoredDeviceUidWhenBlank) {
  auto s = load();
  Config c = s->Get();
  std::string uid = c.DeviceUID;
  // Update fills a blank identifier from the stored record before calling sanitize, which would
  // otherwise generate a new random one and change the device's identity.
  c.DeviceUID = "  ";
  auto r = s->Update(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->DeviceUID, uid);
  c.DeviceUID = "agent-new";
  EXPECT_EQ(s->Update(c)->DeviceUID, "agent-new");
  EXPECT_EQ(load()->Get().DeviceUID, "agent-new");
}

TEST_F(ConfigFile, RenameFailureFallsBackToDirectWrite) {
  auto s = load();
  s->setRenameForTest([](const std::string&, const std::string&) -> core::Result<void> {
    return core::fail("rename refused");
  });
  Config c = s->Get();
  c.LANHost = "printer.local";
  ASSERT_TRUE(s->Update(c));
  // After a refused rename the bytes go straight to path, and the temporary file has to be removed
  // separately.
  EXPECT_FALSE(core::os::fileExists(path + ".tmp"));
  EXPECT_EQ(load()->Get().LANHost, "printer.local");
}

TEST_F(ConfigFile, FailedUpdateKeepsRecordInForce) {
  // The configuration "file" is a directory: every write fails.
  std::string blocked = core::os::joinPath(dir.path(), "blocked");
  ASSERT_TRUE(core::os::mkdirAll(core::os::joinPath(blocked, "sub")));
  auto s = Store::Load(blocked);
  ASSERT_FALSE(s);  // reading a directory fails too
  // Loaded while nothing exists at path; once the directory is made there, Load would fail as it
  // did above.
  auto ok = load();
  Config before = ok->Get();
  ok->setRenameForTest([](const std::string&, const std::string&) -> core::Result<void> {
    return core::fail("rename refused");
  });
  ASSERT_TRUE(core::os::mkdirAll(path));  // direct write now hits a directory
  Config c = before;
  c.LANHost = "x";
  const uint64_t version = ok->version();
  // The temporary file can still be written beside the directory. The refused rename and then the
  // direct write fail, and Update returns before it touches the record or the version.
  EXPECT_FALSE(ok->Update(c));
  EXPECT_EQ(ok->Get(), before);
  EXPECT_EQ(ok->version(), version) << "a failed update must not look like a change";
}

TEST_F(ConfigFile, EveryUpdateRaisesTheVersion) {
  auto s = load();
  // The counter starts at 0 in each Store and rises by one per successful Update, but callers may
  // rely only on it growing.
  const uint64_t first = s->version();
  Config c = s->Get();
  c.LANHost = "127.0.0.9";
  ASSERT_TRUE(s->Update(c));
  EXPECT_GT(s->version(), first);
  // Saving the same values again still counts: whoever keeps an answer rebuilds it once more.
  const uint64_t second = s->version();
  ASSERT_TRUE(s->Update(c));
  EXPECT_GT(s->version(), second);
}

TEST(ConfigPaths, NonAsciiDirectoryRoundTrips) {
  testsupport::TempDir dir;
  // A profile folder with accents and CJK: on Windows every path goes through UTF-16.
  std::string sub = core::os::joinPath(dir.path(), "Kass\xC3\xA9 \xE6\x94\xB6\xE9\x93\xB6");
  // Neither directory exists yet: Load treats the missing file as defaults, and Update creates the
  // whole chain before writing.
  std::string path = core::os::joinPath(core::os::joinPath(sub, "nested"), "config.json");
  auto s = Store::Load(path);
  ASSERT_TRUE(s) << s.error().message;
  Config c = (*s)->Get();
  c.StoreURL = "https://shop.test";
  c.AuthToken = "t0k";
  ASSERT_TRUE((*s)->Update(c));
  EXPECT_TRUE(core::os::fileExists(path));
  auto again = Store::Load(path);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Get().AuthToken, "t0k");
  EXPECT_EQ((*again)->Path(), path);
}

TEST_F(ConfigFile, ConcurrentUpdatesAlwaysLeaveAParsableFile) {
  auto s = load();
  std::atomic<bool> stop{false};
  // Reads the file directly, outside the Store's lock, so only the replacement by rename keeps it
  // from seeing a half-written file.
  std::thread reader([&] {
    while (!stop) {
      std::string f = readAll(path);
      // Empty means there is nothing to parse yet, for example before the first update.
      if (!f.empty()) {
        ASSERT_TRUE(core::json::parse(f)) << f;
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    Config c = s->Get();
    // Lengths from 0 to 36 make the file grow and shrink, so leftovers of a longer version would
    // show up as broken JSON.
    c.LANHost = std::string(static_cast<size_t>(i % 37), 'h');
    c.LANPort = 1000 + i;
    auto r = s->Update(c);
    ASSERT_TRUE(r) << r.error().message;
  }
  // Must come before join(), since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  // The last pass has i = 199, so the port is 1000 + 199 = 1199.
  EXPECT_EQ(load()->Get().LANPort, 1199);
}

// Low and high intervals are treated differently: below 2 falls back to 5, above 60 is capped at
// 60. A port outside 1 to 65535 becomes 9100 on either side. Mode and language must match exactly,
// with no trimming or case folding.
TEST(Sanitize, Table) {
  struct Case {
    // Shown when a case fails, but also compared in the loop below, so renaming "token: before
    // Bearer" means changing it there too.
    std::string name;
    std::function<void(Config&)> set;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"interval 61", [](Config& c) { c.PollIntervalSec = 61; },
       [](const Config& c) { EXPECT_EQ(c.PollIntervalSec, 60); }},
      {"interval 1", [](Config& c) { c.PollIntervalSec = 1; },
       [](const Config& c) { EXPECT_EQ(c.PollIntervalSec, 5); }},
      {"interval 0", [](Config& c) { c.PollIntervalSec = 0; },
       [](const Config& c) { EXPECT_EQ(c.PollIntervalSec, 5); }},
      {"interval -3", [](Config& c) { c.PollIntervalSec = -3; },
       [](const Config& c) { EXPECT_EQ(c.PollIntervalSec, 5); }},
      {"interval 2", [](Config& c) { c.PollIntervalSec = 2; },
       [](const Config& c) { EXPECT_EQ(c.PollIntervalSec, 2); }},
      // An address with user information (an older file, a hand edit) is never kept or shown.
      {"user and password", [](Config& c) { c.StoreURL = " https://user:pa@ss@shop.example/wp/ "; },
       [](const Config& c) { EXPECT_EQ(c.StoreURL, "https://shop.example/wp"); }},
      {"@ in the path only", [](Config& c) { c.StoreURL = "https://shop.example/@team"; },
       [](const Config& c) { EXPECT_EQ(c.StoreURL, "https://shop.example/@team"); }},
      {"port 0", [](Config& c) { c.LANPort = 0; },
       [](const Config& c) { EXPECT_EQ(c.LANPort, 9100); }},
      {"port -1", [](Config& c) { c.LANPort = -1; },
       [](const Config& c) { EXPECT_EQ(c.LANPort, 9100); }},
      {"port 65536", [](Config& c) { c.LANPort = 65536; },
       [](const Config& c) { EXPECT_EQ(c.LANPort, 9100); }},
      {"port 65535", [](Config& c) { c.LANPort = 65535; },
       [](const Config& c) { EXPECT_EQ(c.LANPort, 65535); }},
      {"mode caps", [](Config& c) { c.OutputMode = "PREVIEW_ONLY"; },
       [](const Config& c) { EXPECT_EQ(c.OutputMode, "lan_9100"); }},
      {"mode trailing space", [](Config& c) { c.OutputMode = "windows_gdi "; },
       [](const Config& c) { EXPECT_EQ(c.OutputMode, "lan_9100"); }},
      {"mode raw kept", [](Config& c) { c.OutputMode = "windows_raw"; },
       [](const Config& c) { EXPECT_EQ(c.OutputMode, "windows_raw"); }},
      {"lang ZH", [](Config& c) { c.UILang = "ZH"; },
       [](const Config& c) { EXPECT_EQ(c.UILang, "en"); }},
      {"lang ' zh'", [](Config& c) { c.UILang = " zh"; },
       [](const Config& c) { EXPECT_EQ(c.UILang, "en"); }},
      {"lang zh", [](Config& c) { c.UILang = "zh"; },
       [](const Config& c) { EXPECT_EQ(c.UILang, "zh"); }},
      {"url slashes", [](Config& c) { c.StoreURL = " https://s.test/shop/// "; },
       [](const Config& c) { EXPECT_EQ(c.StoreURL, "https://s.test/shop"); }},
      {"bearer two spaces", [](Config& c) { c.AuthToken = "  Bearer  abc  "; },
       [](const Config& c) { EXPECT_EQ(c.AuthToken, "abc"); }},
      {"Token: then token:", [](Config& c) { c.AuthToken = "Token:token:abc"; },
       [](const Config& c) { EXPECT_EQ(c.AuthToken, "abc"); }},
      {"Bearer then token:", [](Config& c) { c.AuthToken = "Bearer token: abc"; },
       [](const Config& c) { EXPECT_EQ(c.AuthToken, "abc"); }},
      {"token: before Bearer", [](Config& c) { c.AuthToken = "token:Bearer abc"; },
       [](const Config& c) { EXPECT_EQ(c.AuthToken, "Bearer abc"); }},
      {"BEARER kept", [](Config& c) { c.AuthToken = "BEARER abc"; },
       [](const Config& c) { EXPECT_EQ(c.AuthToken, "BEARER abc"); }},
      {"blank uid", [](Config& c) { c.DeviceUID = " "; },
       [](const Config& c) {
         EXPECT_TRUE(c.DeviceUID.starts_with("agent-"));
         // "agent-" is 6 characters and four random bytes give 8 hex digits. The "0000" returned
         // when no random bytes can be had would make it 10.
         EXPECT_EQ(c.DeviceUID.size(), 14u);
       }},
      {"trims",
       [](Config& c) {
         c.LANHost = " 10.0.0.5\t";
         c.WindowsPrinterName = " POS-80 ";
       },
       [](const Config& c) {
         EXPECT_EQ(c.LANHost, "10.0.0.5");
         EXPECT_EQ(c.WindowsPrinterName, "POS-80");
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c;
    // A set identifier keeps sanitize from generating a random one in the cases that are about
    // other fields.
    c.DeviceUID = "agent-x";
    tc.set(c);
    Config s = sanitize(c);
    tc.check(s);
    // Prefixes are removed once each in a fixed order, so "token:Bearer x" keeps a
    // "Bearer " that a second pass would remove; every other case is stable.
    if (tc.name != "token: before Bearer") {
      // Compares every field, so a second pass must change nothing: Update sanitizes again what
      // Load already sanitized.
      EXPECT_EQ(sanitize(s), s) << "sanitize is idempotent";
    }
  }
}

TEST(Sanitize, UidFromHostName) {
  // Lower-cased and without "_" and "." this is "pos-station01local", 18 characters, which is then
  // cut to 16.
  EXPECT_EQ(sanitizeUID("POS-Station_01.local"), "pos-station01loc");
  EXPECT_EQ(sanitizeUID("FrontDesk-PC"), "frontdesk-pc");
  // None of these characters is an ASCII letter, digit or "-", so nothing remains and the fallback
  // applies, as for an empty name.
  EXPECT_EQ(sanitizeUID("\xE6\x94\xB6\xE9\x93\xB6\xE5\x8F\xB0"), "pos");
  EXPECT_EQ(sanitizeUID(""), "pos");
  EXPECT_EQ(sanitizeUID("\xC4\xB0STANBUL"), "istanbul");  // capital I with dot lower-cases to i
}

TEST(Sanitize, RandomHexAndDefault) {
  std::string h = randomHex(4);
  EXPECT_EQ(h.size(), 8u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  // With 16 bytes a chance match is out of the question, while two failed draws would both give
  // "0000" and be caught here.
  EXPECT_NE(randomHex(16), randomHex(16));
  Config d = Default();
  EXPECT_TRUE(d.DeviceUID.starts_with("agent-"));
  // The last 8 characters are the random digits, so the ninth from the end is the dash that
  // separates them from the host part.
  EXPECT_EQ(d.DeviceUID.substr(d.DeviceUID.size() - 9, 1), "-");
}

TEST(Config, IsConfigured) {
  Config c;
  c.StoreURL = "https://s";
  // White space counts as unset for the token and, further down, for the address.
  c.AuthToken = " ";
  EXPECT_FALSE(c.IsConfigured());
  c.AuthToken = "t";
  EXPECT_TRUE(c.IsConfigured());
  c.StoreURL = "\t";
  EXPECT_FALSE(c.IsConfigured());
}

}  // namespace
}  // namespace config
