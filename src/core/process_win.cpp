/*
 * Starts programs through CreateProcessW and finds the path of the running executable. Both start
 * functions go through create, which resolves the program name, quotes the arguments into one line
 * and hands back a process handle that the caller must close. A waiting run passes the child a
 * pipe for both output streams, reads it to the end and then fetches the exit code; inheritMutex
 * guards the time in which its handles can be inherited. A detached start inherits nothing and so
 * needs no lock.
 */
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/process.h"
#include "core/win_error.h"

namespace core::os {

namespace {
// Handles are inheritable only while this is held, so two runs at the same time never hand
// each other's pipe to their children (which would keep a pipe open past its child's end).
std::mutex inheritMutex;

bool isFile(const std::wstring& path) {
  DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare name is looked up in the PATH directories only, never in the current or the
// executable's own directory, so a stray reg.exe beside the agent is not run instead.
core::Result<std::wstring> resolveProgram(const std::string& program) {
  auto wide = core::toWide(program);
  if (!wide) return core::fail(wide.error());
  // Anything with a separator or a drive colon is taken as a path and not checked here;
  // CreateProcessW reports it if it is missing.
  if (program.find_first_of("\\/:") != std::string::npos) return *wide;
  auto path = core::os::getEnv("PATH");
  if (path) {
    auto wpath = core::toWide(*path);
    if (wpath) {
      size_t start = 0;
      while (start <= wpath->size()) {
        size_t end = wpath->find(L';', start);
        if (end == std::wstring::npos) end = wpath->size();
        std::wstring dir = wpath->substr(start, end - start);
        start = end + 1;
        // Takes entries such as C:\Tools or \\server\share. Empty and relative entries are
        // skipped, because they would depend on the current directory.
        bool absolute = dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/');
        if (!absolute && !(dir.size() >= 2 && dir[0] == L'\\' && dir[1] == L'\\')) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        std::wstring candidate = dir + *wide;
        // The name with .exe added is tried first, so "reg" finds reg.exe; a name that already
        // ends in .exe is normally found by the second test.
        if (isFile(candidate + L".exe")) return candidate + L".exe";
        if (isFile(candidate)) return candidate;
      }
    }
  }
  return core::fail("start " + program + ": executable file not found in %PATH%");
}

core::Error startError(const std::string& program, DWORD err) {
  return core::Error("start " + program + ": " + core::winErrorText(err));
}

// CreateProcessW with argv quoted into one command line; the thread handle is closed at once.
core::Result<HANDLE> create(const std::string& program, const std::vector<std::string>& args,
                            STARTUPINFOW& si, bool inherit, DWORD flags) {
  auto exe = resolveProgram(program);
  if (!exe) return core::fail(exe.error());
  std::vector<std::string> argv{core::fromWide(*exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cmd = core::toWide(windowsCommandLine(argv));
  if (!cmd) return core::fail(startError(program, ERROR_INVALID_PARAMETER));
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the mutable buffer of cmd. Passing
  // exe separately keeps Windows from searching for the program itself.
  if (!CreateProcessW(exe->c_str(), cmd->data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                      &si, &pi))
    return core::fail(startError(program, GetLastError()));
  CloseHandle(pi.hThread);
  return pi.hProcess;
}
}  // namespace

core::Result<RunOutcome> runHidden(const std::string& program,
                                   const std::vector<std::string>& args) {
  HANDLE readEnd = nullptr, writeEnd = nullptr, nulIn = INVALID_HANDLE_VALUE;
  core::Result<HANDLE> proc = core::fail("not started");
  {
    std::lock_guard lock(inheritMutex);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
      return core::fail(startError(program, GetLastError()));
    // The child must not inherit the read end; only the parent reads from it.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    nulIn = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                        OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nulIn == INVALID_HANDLE_VALUE ? nullptr : nulIn;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    proc = create(program, args, si, TRUE, CREATE_NO_WINDOW);
    // Closed while the lock is still held, so no other run can pass this write end on. It also
    // lets ReadFile fail, and the read loop end, once the child's copies are gone.
    CloseHandle(writeEnd);
    if (nulIn != INVALID_HANDLE_VALUE) CloseHandle(nulIn);
  }
  if (!proc) {
    CloseHandle(readEnd);
    return core::fail(proc.error());
  }
  RunOutcome out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) out.output.append(buf, got);
  CloseHandle(readEnd);
  // Reached after the output is drained, so a child can't be stuck on a full pipe while this
  // waits.
  WaitForSingleObject(*proc, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(*proc, &code);
  CloseHandle(*proc);
  // Codes above 0x7FFFFFFF turn negative: 0xC0000005 becomes -1073741819.
  out.exitCode = static_cast<int>(code);
  return out;
}

core::Result<void> startDetached(const std::string& program, const std::vector<std::string>& args,
                                 bool hideWindow) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hideWindow) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  auto proc = create(program, args, si, FALSE, 0);
  if (!proc) return core::fail(proc.error());
  CloseHandle(*proc);
  return {};
}

core::Result<std::string> currentExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return core::fail(core::winErrorText(GetLastError()));
    // A cut-off path returns the full buffer size, so a smaller n proves that it fitted. Otherwise
    // the buffer doubles, from 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return core::fromWide(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace core::os
