#include "spooler/spooler.h"

#include "gdi/document.h"

namespace spooler {

PrintOutcome printDocumentOrBytes(const SpoolerPtr& out, const DocumentOrBytes& what) {
  // The document is made only inside this branch, and the bytes only after it, so the unused form
  // costs nothing.
  if (DocumentSpooler* ds = asDocumentSpooler(out))
    return {true, ds->WriteDocument(what.documentName, what.document())};
  auto bytes = what.bytes();
  // Nothing has reached the output yet when the bytes cannot be made.
  if (!bytes) return {false, core::fail(bytes.error())};
  return {false, out->WriteRaw(what.bytesName, *bytes)};
}

}  // namespace spooler
