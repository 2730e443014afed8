// The few operating-system facilities the portable code needs, one implementation per
// platform (os_posix.cpp, os_win.cpp). Paths are UTF-8 everywhere.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core::os {

Result<std::string> hostname();
// Fills buf from the system's cryptographically secure random source.
Result<void> randomBytes(void* buf, size_t n);

// The whole file, or nullopt when it does not exist; other failures are errors.
Result<std::optional<std::string>> readFile(const std::string& path);
// Replaces the content of path with data, creating it if missing, with owner-only access
// (0600, also forced on an existing file), flushed to disk. A symbolic link (or other reparse
// point) at path is never followed: that is an error, and nothing is written.
Result<void> writeFilePrivate(const std::string& path, std::string_view data);
// Creates path afresh for a write-then-rename: whatever is there (a stale temporary file, a
// link) is removed, never followed or reused, and a new file is created exclusively with
// owner-only access (0600, set explicitly), written and flushed.
Result<void> createFilePrivate(const std::string& path, std::string_view data);
// Creates dir and missing parents (0755 where modes apply).
Result<void> mkdirAll(const std::string& dir);
// Renames from over to, replacing an existing file.
Result<void> renameReplace(const std::string& from, const std::string& to);
// Waits until dir's entries (a rename into it) are on disk. Windows: nothing to do, the
// rename itself is written through.
Result<void> syncDirectory(const std::string& dir);
Result<void> removeFile(const std::string& path);
bool fileExists(const std::string& path);
// Opens path for appending, creating it owner-only (0600, also forced on an existing file).
// A symbolic link (or other reparse point) at path is refused. Caller owns the FILE.
Result<std::FILE*> openAppendPrivate(const std::string& path);
// Hands f's buffered bytes to the system and waits until the system has them on disk.
Result<void> syncFile(std::FILE* f);

std::string dirName(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);

std::tm localTime(std::time_t t);
std::tm utcTime(std::time_t t);

// Makes standard output and error binary (no CRLF) and, for a GUI program started from a
// console, reachable.
void prepareStdStreams();

// "linux"/"windows" and "amd64"/"arm64"... as Go names them.
std::string osName();
std::string archName();

// Lowers the calling thread's scheduling priority below the process's others (ten nice steps
// on Linux, below normal on Windows): for background work that must never slow printing on a
// machine with few cores.
Result<void> lowerThisThreadPriority();

// Environment variable, or nullopt when unset.
std::optional<std::string> getEnv(const std::string& name);

}  // namespace core::os
