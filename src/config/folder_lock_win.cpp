/*
 * Holds an exclusive byte-range lock for as long as the returned object lives. lockConfigFolder
 * opens or creates the file, tries the lock without waiting, then either reads the holder's PID
 * through readPID or writes its own. The handle passes to WinFolderLock only on success; the
 * refused path closes it itself.
 */
#include <windows.h>

#include <charconv>

#include "config/folder_lock.h"
#include "core/os.h"
#include "core/win_error.h"

namespace config {

namespace {

// Locked ranges cannot be read by others on Windows: the lock is on a byte far past the PID.
constexpr DWORD kLockOffset = 0x40000000;

class WinFolderLock : public FolderLock {
 public:
  explicit WinFolderLock(HANDLE h) : h_(h) {}
  ~WinFolderLock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

// Reads from offset 0. Parsing stops at the first non-digit, so "4312\r\n" gives 4312; an empty
// file or a failed read gives 0, meaning unknown.
int64_t readPID(HANDLE h) {
  char buf[32] = {};
  DWORD got = 0;
  OVERLAPPED at{};
  if (!ReadFile(h, buf, sizeof buf - 1, &got, &at)) return 0;
  int64_t pid = 0;
  std::from_chars(buf, buf + got, pid);
  return pid;
}

}  // namespace

FolderLockResult lockConfigFolder(const std::string& configPath) {
  const std::string path = core::os::joinPath(core::os::dirName(configPath), kFolderLockName);
  auto wide = core::toWide(path);
  if (!wide) return {.problem = "open " + path + ": " + wide.error().message};
  // Not inherited: a browser started by the agent must not keep the lock after it ends.
  HANDLE h =
      CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return {.problem = "open " + path + ": " + core::winErrorText(GetLastError())};
  OVERLAPPED range{};
  range.Offset = kLockOffset;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    // Saved first, since readPID and CloseHandle can replace the thread's last error.
    const DWORD err = GetLastError();
    FolderLockResult held;
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
      held.holderPID = readPID(h);
    else
      held.problem = "lock " + path + ": " + core::winErrorText(err);
    CloseHandle(h);
    return held;
  }
  // Written only once the lock is held, so a refused start leaves the holder's PID intact.
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD wrote = 0;
  OVERLAPPED start{};
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(h))
    WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &wrote, &start);
  return {.lock = std::make_unique<WinFolderLock>(h)};
}

}  // namespace config
