// Independent barcode readers (zbarimg, ZXingReader from Debian) run on a PNG, for tests that
// prove our symbols scan.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

struct CommandResult {
  int status = -1;  // as pclose reports it; 0 is success
  std::string out;  // standard output; standard error is dropped
};

CommandResult runCommand(const std::string& command);

// zbarimg's raw bytes for one symbology ("code128", "qrcode"), without its final line feed.
// Binary output keeps the data bytes as they are, without guessing a character set.
CommandResult zbarDecode(const std::string& png, const std::string& symbology);

// ZXingReader's bytes for one format ("Code128", "QRCode"). -noscale: ZXingReader 1.4 aborts
// on an internal assertion when it merges a result found again in its downscaled copy of a
// large page; the full-size pass alone is what we want.
CommandResult zxingDecode(const std::string& png, const std::string& format);

// Printable text of n bytes that looks like what shops encode (order links, numbers).
std::string sampleSymbolText(size_t n);
// Every printable ASCII byte, blank to tilde.
std::string printableAscii();

}  // namespace testsupport
