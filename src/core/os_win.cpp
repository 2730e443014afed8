// clang-format off
#include <windows.h>  // first: the headers after it need its types
// clang-format on
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>

#include "core/os.h"
#include "core/text.h"
#include "core/win_error.h"

namespace core::os {

namespace {
// Invalid UTF-8 gives an empty string here, so a caller has to treat empty as failure. widePath is
// the variant that reports the reason.
std::wstring wide(const std::string& s) {
  auto w = utf8ToUtf16(s);
  if (!w) return std::wstring();
  return std::wstring(w->begin(), w->end());
}

// Takes the error code as an argument so that callers can save it before CloseHandle, which may
// change what GetLastError returns.
Error pathError(const char* op, const std::string& path, DWORD err) {
  return Error(std::string(op) + " " + path + ": " + winErrorText(err));
}

// Converts a path for the wide-character calls; op leads the message as in pathError, so a path
// that is not valid UTF-8 reads like any other failure of that operation.
Result<std::wstring> widePath(const char* op, const std::string& path) {
  auto w = utf8ToUtf16(path);
  if (!w) return fail(Error(std::string(op) + " " + path + ": " + w.error().message));
  return std::wstring(w->begin(), w->end());
}
}  // namespace

Result<std::string> hostname() {
  wchar_t buf[256];
  // Goes in as the buffer's capacity and comes back as the name's length without the terminator,
  // which is what the view below needs.
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n))
    return fail(winErrorText(GetLastError()));
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
}

Result<void> randomBytes(void* buf, size_t n) {
  // The null algorithm handle is valid only together with the flag that selects the system's
  // preferred generator.
  NTSTATUS st = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return fail("BCryptGenRandom failed");
  return {};
}

Result<std::optional<std::string>> readFile(const std::string& path) {
  auto w = widePath("open", path);
  if (!w) return fail(w.error());
  // Sharing all three kinds of access lets this open succeed while another program has the file
  // open for writing, and does not keep others from writing or deleting it during the read.
  HANDLE h =
      CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A missing parent folder counts as a missing file too, so the result is nullopt, not an
    // error.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return std::optional<std::string>();
    return fail(pathError("open", path, err));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return fail(pathError("read", path, err));
    }
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    data.append(buf, got);
  }
  CloseHandle(h);
  return std::optional<std::string>(std::move(data));
}

namespace {

// Opens path for writing without following a link or junction there: the reparse point itself
// is opened and then refused. The file sits in the user's own profile, whose access list
// already limits it to the user.
Result<HANDLE> openPrivate(const std::string& path, DWORD access, DWORD disposition) {
  auto w = widePath("open", path);
  if (!w) return fail(w.error());
  // Only reading is shared: while this handle is open, another attempt to open the file for
  // writing fails with a sharing violation.
  HANDLE h = CreateFileW(w->c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  // The attributes come from the open handle, not from the path, so they describe the very file
  // that will be written.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(h);
    return fail("open " + path + ": is a link or not a regular file, not followed");
  }
  return h;
}

// Takes over h and closes it on success and failure alike, so callers must not use it afterwards.
Result<void> writeAndClose(HANDLE h, const std::string& path, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    DWORD put = 0;
    if (!WriteFile(h, data.data() + off, static_cast<DWORD>(data.size() - off), &put, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return fail(pathError("write", path, err));
    }
    off += put;
  }
  FlushFileBuffers(h);
  CloseHandle(h);
  return {};
}

}  // namespace

Result<void> writeFilePrivate(const std::string& path, std::string_view data) {
  // OPEN_ALWAYS, not CREATE_ALWAYS: nothing is truncated before the link check.
  auto h = openPrivate(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (!h) return fail(h.error());
  // A newly opened handle stands at offset 0, so setting the end of file there empties it, and
  // writing then starts at the beginning.
  if (!SetEndOfFile(*h)) {
    DWORD err = GetLastError();
    CloseHandle(*h);
    return fail(pathError("truncate", path, err));
  }
  return writeAndClose(*h, path, data);
}

Result<void> createFilePrivate(const std::string& path, std::string_view data) {
  auto w = widePath("remove", path);
  if (!w) return fail(w.error());
  // Deleting a link deletes the link, not its target.
  if (!DeleteFileW(w->c_str())) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return fail(pathError("remove", path, err));
  }
  // CREATE_NEW fails if something has appeared at path since the delete, so an existing file is
  // never reused.
  auto h = openPrivate(path, GENERIC_WRITE, CREATE_NEW);
  if (!h) return fail(h.error());
  return writeAndClose(*h, path, data);
}

// Creates parents first: for "C:\a\b" it recurses to "C:\a" and then to "C:\", which exists, and
// creates the two folders on the way back. dirName returns a drive root unchanged, which stops the
// recursion, as does ".", the parent of a bare name.
Result<void> mkdirAll(const std::string& dir) {
  if (dir.empty()) return {};
  auto w = widePath("mkdir", dir);
  if (!w) return fail(w.error());
  DWORD attrs = GetFileAttributesW(w->c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(pathError("mkdir", dir, ERROR_DIRECTORY));
  }
  std::string parent = dirName(dir);
  if (parent != dir && !parent.empty() && parent != ".") {
    if (auto r = mkdirAll(parent); !r) return r;
  }
  // Another process may have created the folder since the attribute check, so finding it there now
  // is success.
  if (!CreateDirectoryW(w->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(pathError("mkdir", dir, GetLastError()));
  return {};
}

Result<void> renameReplace(const std::string& from, const std::string& to) {
  auto wf = widePath("rename", from);
  if (!wf) return fail(wf.error());
  auto wt = widePath("rename", to);
  if (!wt) return fail(wt.error());
  // A reader (an editor, a virus scanner, the web UI) holding the target open makes the
  // replace fail for a moment; retry briefly before the caller falls back.
  DWORD err = 0;
  // Fifty tries with pauses of 2 ms wait about 100 ms, or longer where the system timer is
  // coarser. Only the two codes an open target can cause are retried; other errors end the loop at
  // once. A lasting denial of access uses up all the tries before it is reported.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    err = GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
    Sleep(2);
  }
  return fail("rename " + from + " " + to + ": " + winErrorText(err));
}

// MoveFileExW's MOVEFILE_WRITE_THROUGH already waits until the rename is on disk, and a
// folder cannot be flushed on its own.
Result<void> syncDirectory(const std::string&) {
  return {};
}

Result<void> removeFile(const std::string& path) {
  auto w = widePath("remove", path);
  if (!w) return fail(w.error());
  if (!DeleteFileW(w->c_str())) return fail(pathError("remove", path, GetLastError()));
  return {};
}

bool fileExists(const std::string& path) {
  // An empty result stands for an empty path or invalid UTF-8, and both count as absent. Folders
  // count as existing.
  std::wstring w = wide(path);
  return !w.empty() && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::FILE*> openAppendPrivate(const std::string& path) {
  auto w = widePath("open", path);
  if (!w) return fail(w.error());
  // With FILE_APPEND_DATA and no general write access, the system puts each write at the current
  // end of the file. Other programs may read and write the file meanwhile, but deletion is not
  // shared, so it cannot be deleted or renamed while the log is open.
  HANDLE h =
      CreateFileW(w->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(h);
    return fail("open " + path + ": is a link or not a regular file, not followed");
  }
  // Ownership moves in steps. Until this call succeeds h must be closed directly; afterwards the
  // descriptor owns it and _close releases both; once _fdopen succeeds, fclose on the FILE
  // releases everything.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return fail("open " + path + ": cannot attach file handle");
  }
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) {
    _close(fd);
    return fail("open " + path + ": cannot attach file handle");
  }
  return f;
}

Result<void> syncFile(std::FILE* f) {
  // The FILE's buffer has to reach the system first, because FlushFileBuffers covers only what the
  // system already holds.
  if (std::fflush(f) != 0) return fail("flush failed");
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (!FlushFileBuffers(h)) return fail(winErrorText(GetLastError()));
  return {};
}

// Accepts both separators. "C:\kv\log.txt" gives "C:\kv", "C:\log.txt" gives "C:\", "\kv" gives
// "\" and a bare name gives ".". The root keeps its separator because "C:" alone means the current
// folder on that drive.
std::string dirName(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return ".";
  if (pos == 0) return path.substr(0, 1);
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);  // C:\ stays a root
  return path.substr(0, pos);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '\\' || last == '/') return dir + name;
  return dir + "\\" + name;
}

std::tm localTime(std::time_t t) {
  // The system's time zone, as every Windows program sees it. The C runtime would follow a
  // TZ variable instead, and misreads the "Europe/Berlin" form that MSYS and Cygwin shells
  // set, putting log lines in UTC.
  SYSTEMTIME utc{}, local{};
  ULARGE_INTEGER ticks{};
  // FILETIME counts steps of 100 ns from 1601, time_t seconds from 1970. The sum adds the seconds
  // between the two and scales: t = 0 becomes 116444736000000000.
  ticks.QuadPart = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
  FILETIME ft{ticks.LowPart, ticks.HighPart};
  std::tm out{};
  // Times before 1970 and failed conversions fall back to the C runtime. The null zone argument
  // means the zone currently set in the system.
  if (t < 0 || !FileTimeToSystemTime(&ft, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    localtime_s(&out, &t);
    return out;
  }
  static const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int y = local.wYear;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  out.tm_year = y - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
  // Days before the month plus the day, counted from 0, with one more after February in a leap
  // year: 1 March is 59 + 1 - 1 = 59 in 2025 and 60 in 2024.
  out.tm_yday = kDaysBefore[out.tm_mon] + local.wDay - 1 + (leap && out.tm_mon > 1 ? 1 : 0);
  // Negative means it is not known whether daylight saving time applies; the hour above already
  // includes it.
  out.tm_isdst = -1;
  return out;
}

std::tm utcTime(std::time_t t) {
  std::tm out{};
  // The arguments run the other way round from gmtime_r: the destination comes first.
  gmtime_s(&out, &t);
  return out;
}

void prepareStdStreams() {
  // A GUI-subsystem program has no console; when started from one, write there so that
  // -version and -help are seen. Redirected handles are kept as they are.
  if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
  // Has to follow the freopen calls, which open the streams in text mode, where each "\n" would be
  // written as "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string osName() {
  return "windows";
}
std::string archName() {
  return "amd64";
}

Result<void> lowerThisThreadPriority() {
  // GetCurrentThread returns a pseudo-handle for the caller that needs no closing. The level is
  // fixed, not relative, so a second call does not lower the thread further.
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL))
    return fail(winErrorText(GetLastError()));
  return {};
}

std::optional<std::string> getEnv(const std::string& name) {
  auto w = utf8ToUtf16(name);
  if (!w) return std::nullopt;
  std::wstring wn(w->begin(), w->end());
  // Without a buffer the call returns the size needed including the terminator, and the second
  // call returns the length without it: "abc" gives 4, then 3. An unset variable gives 0 here,
  // while an empty one gives 1 and ends as an empty string.
  DWORD n = GetEnvironmentVariableW(wn.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wn.c_str(), buf.data(), n);
  buf.resize(n);
  return utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), buf.size()));
}

}  // namespace core::os
