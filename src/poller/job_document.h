// The print document a job is drawn from on the driver output.
#pragma once

#include <cstdint>

#include "gdi/document.h"
#include "poller/protocol.h"

namespace poller {

// The job's own document (when it has copies) with its gaps filled from the job's paper
// fields and locale, normalised; otherwise a document built from the preview lines.
gdi::Document jobToGDIDocument(const AgentJob& job);

// Copies the document asks for: its copies, or 1 when it lists none.
int64_t maxCopiesCount(const gdi::Document& doc);

}  // namespace poller
