// The installer's custom actions (a DLL in the MSI's Binary table), for what Windows Installer
// cannot do from its tables alone:
//   StopRunningAgent  before files are replaced or removed: asks a running agent of this user
//                     to quit through its own local API and waits until its single-instance
//                     mutex is gone; sets KV_AGENT_WAS_RUNNING=1 when it stopped one, so the
//                     upgrade starts the new program again.
//   RemoveAutostart   on uninstall (not on upgrade): deletes the Run value the agent writes
//                     when autostart is turned on; the agent, not the installer, owns it, so
//                     the Registry table cannot remove it.
//   RememberAutostart before an upgrade: keeps the Run value's data in KV_AUTOSTART_ENTRY;
//   RestoreAutostart  after it: writes the value back if the old package's uninstall removed
//                     it (Wine's msiexec runs that uninstall without UPGRADINGPRODUCTCODE).
// No process is ever killed: an agent that does not answer is left to Windows Installer's own
// files-in-use handling.
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>
#include <winhttp.h>

#include <string>
#include <string_view>

#include "app/flags.h"
#include "autostart/run_entry.h"
#include "desktop/single_instance.h"

namespace {

constexpr DWORD kQuitTimeoutMs = 3000;
constexpr DWORD kStopWaitMs = 15000;

std::wstring widen(std::string_view s) {
  std::wstring w;
  for (char c : s) w += static_cast<wchar_t>(static_cast<unsigned char>(c));  // ASCII only
  return w;
}

void logLine(MSIHANDLE install, const std::wstring& text) {
  PMSIHANDLE rec = MsiCreateRecord(1);
  MsiRecordSetStringW(rec, 0, (L"Kestrovia Agent setup: " + text).c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, rec);
}

// The agent's guard exists while an agent runs in this logon. Opening (never creating) it
// keeps a starting agent from mistaking the installer for a running instance.
bool agentRunning() {
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, widen(desktop::kInstanceMutexName).c_str());
  if (!m) return false;
  CloseHandle(m);
  return true;
}

bool waitUntilStopped(DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 100) {
    if (!agentRunning()) return true;
    Sleep(100);
  }
  return !agentRunning();
}

// The address the installed agent listens on: KV_AGENT_ADDR, which the package sets to the
// agent's default -addr (the shortcut and the autostart entry start it without one).
std::wstring agentAddress(MSIHANDLE install) {
  wchar_t buf[128] = L"";
  DWORD len = 128;
  if (MsiGetPropertyW(install, L"KV_AGENT_ADDR", buf, &len) == ERROR_SUCCESS && len > 0) return buf;
  return widen(app::Flags().addr);
}

// POST /api/quit to host:port. Returns the HTTP status, or 0 when there was no answer.
DWORD postQuit(const std::wstring& addr) {
  const size_t colon = addr.rfind(L':');
  if (colon == std::wstring::npos) return 0;
  const std::wstring host = addr.substr(0, colon);
  const INTERNET_PORT port = static_cast<INTERNET_PORT>(_wtoi(addr.c_str() + colon + 1));
  DWORD status = 0;
  HINTERNET session = WinHttpOpen(L"kestrovia-agent-setup", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return 0;
  HINTERNET connect = WinHttpConnect(session, host.c_str(), port, 0);
  HINTERNET request = connect
                          ? WinHttpOpenRequest(connect, L"POST", L"/api/quit", nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                          : nullptr;
  if (request) {
    WinHttpSetTimeouts(request, kQuitTimeoutMs, kQuitTimeoutMs, kQuitTimeoutMs, kQuitTimeoutMs);
    DWORD size = sizeof(status);
    if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                           0) &&
        WinHttpReceiveResponse(request, nullptr) &&
        !WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      status = 0;
    WinHttpCloseHandle(request);
  }
  if (connect) WinHttpCloseHandle(connect);
  WinHttpCloseHandle(session);
  return status;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall StopRunningAgent(MSIHANDLE install) {
  if (!agentRunning()) return ERROR_SUCCESS;
  const std::wstring addr = agentAddress(install);
  DWORD status = postQuit(addr);
  if (status != 200) {
    logLine(install, L"the running agent at " + addr +
                         L" did not accept the quit request (HTTP status " +
                         std::to_wstring(status) + L")");
    return ERROR_SUCCESS;
  }
  if (!waitUntilStopped(kStopWaitMs)) {
    logLine(install, L"the running agent did not stop in time");
    return ERROR_SUCCESS;
  }
  MsiSetPropertyW(install, L"KV_AGENT_WAS_RUNNING", L"1");
  logLine(install, L"stopped the running agent");
  return ERROR_SUCCESS;
}

namespace {

// The Run key, opened with the given rights; kRunKey is written for reg.exe ("HKCU\...").
HKEY openRunKey(REGSAM access) {
  constexpr std::string_view root = "HKCU\\";
  static_assert(std::string_view(autostart::kRunKey).starts_with(root));
  const std::wstring key = widen(std::string_view(autostart::kRunKey).substr(root.size()));
  HKEY run = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, access, &run) != ERROR_SUCCESS)
    return nullptr;
  return run;
}

std::wstring runValueName() {
  return widen(autostart::kRunValueName);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall RemoveAutostart(MSIHANDLE install) {
  HKEY run = openRunKey(KEY_SET_VALUE);
  if (!run) return ERROR_SUCCESS;
  LSTATUS rc = RegDeleteValueW(run, runValueName().c_str());
  RegCloseKey(run);
  if (rc == ERROR_SUCCESS) logLine(install, L"removed the autostart entry");
  return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RememberAutostart(MSIHANDLE install) {
  HKEY run = openRunKey(KEY_QUERY_VALUE);
  if (!run) return ERROR_SUCCESS;
  wchar_t data[1024];
  DWORD size = sizeof(data) - sizeof(wchar_t), type = 0;
  LSTATUS rc = RegQueryValueExW(run, runValueName().c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(run);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return ERROR_SUCCESS;
  data[size / sizeof(wchar_t)] = L'\0';
  MsiSetPropertyW(install, L"KV_AUTOSTART_ENTRY", data);
  return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RestoreAutostart(MSIHANDLE install) {
  wchar_t data[1024] = L"";
  DWORD len = 1024;
  if (MsiGetPropertyW(install, L"KV_AUTOSTART_ENTRY", data, &len) != ERROR_SUCCESS || len == 0)
    return ERROR_SUCCESS;
  HKEY run = openRunKey(KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (!run) return ERROR_SUCCESS;
  if (RegQueryValueExW(run, runValueName().c_str(), nullptr, nullptr, nullptr, nullptr) ==
      ERROR_FILE_NOT_FOUND) {
    RegSetValueExW(run, runValueName().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                   (len + 1) * sizeof(wchar_t));
    logLine(install, L"restored the autostart entry");
  }
  RegCloseKey(run);
  return ERROR_SUCCESS;
}
