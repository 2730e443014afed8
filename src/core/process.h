// Starting other programs without a shell: the Run-entry writer waits for reg.exe and reads
// its output; the app window starts a browser and lets it run. Arguments are passed one by
// one and never interpreted by a shell, so blanks and quotes in paths stay literal.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace core::os {

struct RunOutcome {
  int exitCode = 0;
  std::string output;  // standard output and standard error, interleaved as written
};

// Runs program (a path, or a bare name looked up on PATH) with args, window hidden, and waits
// for it to end. An error only when it cannot be started; a failure status is in exitCode.
core::Result<RunOutcome> runHidden(const std::string& program,
                                   const std::vector<std::string>& args);

// Starts program with args and does not wait; the child's first window gets the hidden hint
// when hideWindow is set (Windows only).
core::Result<void> startDetached(const std::string& program, const std::vector<std::string>& args,
                                 bool hideWindow);

// Full path of the running executable.
core::Result<std::string> currentExecutablePath();

// "exit status N" for a failure status, as the error text of a finished run.
core::Error exitStatusError(int exitCode);

// One Windows command line from argv, quoted so that CommandLineToArgvW and the C runtime
// give back exactly these arguments.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace core::os
