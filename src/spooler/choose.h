// Which output the configuration asks for: building it and naming it. Kept apart from the
// output interfaces (spooler.h) because it knows every output, while the outputs know only
// those interfaces.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "spooler/spooler.h"

namespace spooler {

// From a configuration copy to an output; the poll loop holds one (FromConfig by default).
using SpoolerFactory = std::function<core::Result<SpoolerPtr>(config::Config)>;

// Maps output_mode (compared exactly) to an output; never touches network, spooler or disk.
core::Result<SpoolerPtr> FromConfig(config::Config cfg);
// Name() of the output FromConfig builds for cfg, without building it; the output_mode text
// when none can be built.
std::string outputName(const config::Config& cfg);

}  // namespace spooler
