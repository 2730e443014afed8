// winspool.drv, loaded by name at first use: the calls the RAW queue, the printer list and
// the queue watch make.
#pragma once

#include <windows.h>
#include <winspool.h>

namespace spooler {

struct Winspool {
  BOOL(WINAPI* OpenPrinterW)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW) = nullptr;
  DWORD(WINAPI* StartDocPrinterW)(HANDLE, DWORD, LPBYTE) = nullptr;
  BOOL(WINAPI* StartPagePrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* WritePrinter)(HANDLE, LPVOID, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* EndPagePrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* EndDocPrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* ClosePrinter)(HANDLE) = nullptr;
  BOOL(WINAPI* EnumPrintersW)(DWORD, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) = nullptr;
  DWORD loadError = 0;

  // GetPrinterW and GetJobW may be missing (then null); the others are required.
  BOOL(WINAPI* GetPrinterW)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* GetJobW)(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) = nullptr;

  static const Winspool& get();
};

}  // namespace spooler
