// The one reading of output_mode: what each mode builds, its name, and the errors.
#include "spooler/choose.h"

#include <gtest/gtest.h>

namespace spooler {
namespace {

// Host and printer default to empty, so a case that gives only a LAN or Windows mode lacks the
// field that mode requires and must fail.
config::Config cfg(std::string mode, std::string host = "", int64_t port = 9100,
                   std::string printer = "") {
  config::Config c;
  c.OutputMode = std::move(mode);
  c.LANHost = std::move(host);
  c.LANPort = port;
  c.WindowsPrinterName = std::move(printer);
  return c;
}

TEST(FromConfig, ModesNamesAndErrors) {
  struct Case {
    config::Config c;
    // Exactly one of name and err is set in each row; a non-empty err selects the failure checks
    // in the loop.
    std::string name, err;
    // Whether the built output also takes whole print documents; among these rows only windows_gdi
    // with a printer name does.
    bool document;
  } cases[] = {
      {cfg("preview_only"), "Preview Only (No Hardware)", "", false},
      {cfg("lan_9100", "192.168.1.50", 0), "TCP 192.168.1.50:9100", "", false},
      {cfg("lan_9100", "192.168.1.50", 9101), "TCP 192.168.1.50:9101", "", false},
      {cfg("lan_9100", "fe80::1", 9100), "TCP fe80::1:9100", "", false},
      {cfg("lan_9100", "", 9100, "Receipt 1"), "", "LAN printer IP/host is not configured", false},
      {cfg("windows_raw", "10.0.0.9"), "", "Windows printer name is not configured", false},
      {cfg("windows_gdi"), "", "Windows printer name is not configured", false},
      {cfg("windows_raw", "", 9100, "Receipt 1"), "Windows RAW (Receipt 1)", "", false},
      {cfg("windows_gdi", "", 9100, "Receipt 1"), "Windows Driver GDI (Receipt 1)", "", true},
      {cfg("WINDOWS_RAW", "", 9100, "R"), "", "unsupported output_mode: WINDOWS_RAW", false},
      {cfg("windows_", "", 9100, "R"), "", "unsupported output_mode: windows_", false},
      {cfg(" preview_only"), "", "unsupported output_mode:  preview_only", false},
      {cfg(""), "", "unsupported output_mode: ", false},
  };
  for (const auto& tc : cases) {
    // All rows share the same assertions, so the mode and host are added to a failure message to
    // tell which row broke.
    SCOPED_TRACE(tc.c.OutputMode + "/" + tc.c.LANHost);
    auto s = FromConfig(tc.c);
    // Named without building: the built output's name, or the mode text when none is built.
    EXPECT_EQ(outputName(tc.c), tc.err.empty() ? tc.name : tc.c.OutputMode);
    if (!tc.err.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, tc.err);
      EXPECT_FALSE(s.error().cause);
      // A failed row has no output to dereference, so the checks on *s below must not run for it.
      continue;
    }
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ((*s)->Name(), tc.name);
    EXPECT_EQ(asDocumentSpooler(*s) != nullptr, tc.document);
  }
}

}  // namespace
}  // namespace spooler
