// The interfaces every output implements (the LAN, RAW print-queue, driver and preview
// outputs); choose.h picks one from the configuration.
//
// Building an output opens nothing; every write opens and releases what it needs, so the
// poll loop can build a fresh output for each poll, status snapshot and test print.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace gdi {
struct Document;
}

namespace spooler {

class Spooler {
 public:
  virtual ~Spooler() = default;
  // Human-readable name with the target, shown in the status and in activity messages.
  virtual std::string Name() const = 0;
  // Hands printer-ready bytes to the printer, unchanged, as one job under docName.
  virtual core::Result<void> WriteRaw(const std::string& docName, std::string_view data) = 0;
};

// An output that can also render a print document (only the driver output).
class DocumentSpooler : public Spooler {
 public:
  virtual core::Result<void> WriteDocument(const std::string& docName, gdi::Document doc) = 0;
};

using SpoolerPtr = std::shared_ptr<Spooler>;

// The document-rendering side of an output, or null when it only takes bytes.
inline DocumentSpooler* asDocumentSpooler(const SpoolerPtr& s) {
  return dynamic_cast<DocumentSpooler*>(s.get());
}

// What one print sends: a print document to an output that renders them, bytes to any other.
// Only the one the output takes is made.
struct DocumentOrBytes {
  std::string documentName;  // the job's name when the document is printed
  std::function<gdi::Document()> document;
  std::string bytesName;                             // the job's name when the bytes are printed
  std::function<core::Result<std::string>()> bytes;  // an error fails the print
};

struct PrintOutcome {
  bool asDocument = false;  // the output took the document (else the bytes)
  core::Result<void> result;
};

// The document to a document output, otherwise the bytes through WriteRaw.
PrintOutcome printDocumentOrBytes(const SpoolerPtr& out, const DocumentOrBytes& what);

}  // namespace spooler
