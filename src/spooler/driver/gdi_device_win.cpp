/*
 * Passes printer, font and drawing requests straight to the Win32 W functions, casting integer
 * handles to Windows handle types and UTF-16 strings to wide pointers on the way. Several wrappers
 * save the thread's Win32 error code in a thread-local slot when their result signals failure, and
 * lastError later turns that code into text. A caller must therefore ask on the thread that made
 * the call, before another noted failure replaces it. A shared device instance and a helper that
 * builds top-down bitmaps complete the code.
 */
#include "spooler/driver/gdi_device_win.h"

#include <cstring>

#include "core/win_error.h"

namespace spooler {
namespace {

// Kept per thread, so jobs printing at the same time don't see each other's errors. Success
// doesn't clear it; the value means something only right after a noted failure.
thread_local DWORD tLastError = 0;

HDC dcOf(GdiHandle h) {
  return reinterpret_cast<HDC>(h);
}
GdiHandle handleOf(const void* p) {
  return reinterpret_cast<GdiHandle>(p);
}
// Borrows the string's own buffer, so the pointer is good only while s lives unchanged. The cast
// needs no conversion because wchar_t is 16 bits on Windows.
LPCWSTR wide(const std::u16string& s) {
  return reinterpret_cast<LPCWSTR>(s.c_str());
}

}  // namespace

// Call it directly after the failed call: another Win32 call in between may overwrite the thread's
// error code.
void Win32GdiDevice::noteLastError() {
  tLastError = ::GetLastError();
}

core::Error Win32GdiDevice::lastError() {
  return core::Error(core::winErrorText(tLastError));
}

GdiHandle Win32GdiDevice::OpenPrinter(const std::u16string& name) {
  HANDLE h = nullptr;
  std::u16string copy = name;  // OpenPrinterW takes a non-const name
  if (!::OpenPrinterW(reinterpret_cast<LPWSTR>(copy.data()), &h, nullptr)) {
    noteLastError();
    return 0;
  }
  return handleOf(h);
}

int32_t Win32GdiDevice::DocumentProperties(GdiHandle printer, const std::u16string& name,
                                           uint8_t* out, const uint8_t* in, uint32_t mode) {
  std::u16string copy = name;
  LONG r =
      ::DocumentPropertiesW(nullptr, reinterpret_cast<HANDLE>(printer),
                            reinterpret_cast<LPWSTR>(copy.data()), reinterpret_cast<PDEVMODEW>(out),
                            reinterpret_cast<PDEVMODEW>(const_cast<uint8_t*>(in)), mode);
  // Zero and positive results pass through unnoted, since a size query returns a byte count here.
  if (r < 0) noteLastError();
  return static_cast<int32_t>(r);
}

void Win32GdiDevice::ClosePrinter(GdiHandle printer) {
  ::ClosePrinter(reinterpret_cast<HANDLE>(printer));
}

GdiHandle Win32GdiDevice::CreateDC(const std::u16string& driver, const std::u16string& device,
                                   const uint8_t* devMode) {
  // A null devMode makes the driver use its default settings.
  HDC dc =
      ::CreateDCW(wide(driver), wide(device), nullptr, reinterpret_cast<const DEVMODEW*>(devMode));
  if (!dc) noteLastError();
  return handleOf(dc);
}

void Win32GdiDevice::DeleteDC(GdiHandle dc) {
  ::DeleteDC(dcOf(dc));
}

int32_t Win32GdiDevice::GetDeviceCaps(GdiHandle dc, int index) {
  return ::GetDeviceCaps(dcOf(dc), index);
}

int32_t Win32GdiDevice::StartDoc(GdiHandle dc, const std::u16string& docName) {
  // Zeroing leaves the output file name null, so the job goes to the device and not to a file.
  DOCINFOW di{};
  di.cbSize = sizeof(DOCINFOW);
  di.lpszDocName = wide(docName);
  int r = ::StartDocW(dcOf(dc), &di);
  // Success is a positive job identifier, which is returned as it is.
  if (r <= 0) noteLastError();
  return r;
}

int32_t Win32GdiDevice::EndDoc(GdiHandle dc) {
  int r = ::EndDoc(dcOf(dc));
  if (r <= 0) noteLastError();
  return r;
}

// A failure here isn't noted, so the error that led to the abort stays readable.
int32_t Win32GdiDevice::AbortDoc(GdiHandle dc) {
  return ::AbortDoc(dcOf(dc));
}

int32_t Win32GdiDevice::StartPage(GdiHandle dc) {
  int r = ::StartPage(dcOf(dc));
  if (r <= 0) noteLastError();
  return r;
}

int32_t Win32GdiDevice::EndPage(GdiHandle dc) {
  int r = ::EndPage(dcOf(dc));
  if (r <= 0) noteLastError();
  return r;
}

void Win32GdiDevice::SetBkMode(GdiHandle dc, int mode) {
  ::SetBkMode(dcOf(dc), mode);
}

void Win32GdiDevice::SetStretchBltMode(GdiHandle dc, int mode) {
  ::SetStretchBltMode(dcOf(dc), mode);
}

GdiHandle Win32GdiDevice::GetStockObject(int index) {
  return handleOf(::GetStockObject(index));
}

GdiHandle Win32GdiDevice::CreateFont(const GdiFontParams& p) {
  HFONT f = ::CreateFontW(p.height, p.width, p.escapement, p.orientation, p.weight, p.italic,
                          p.underline, p.strikeOut, p.charSet, p.outPrecision, p.clipPrecision,
                          p.quality, p.pitchAndFamily, wide(p.faceName));
  if (!f) noteLastError();
  return handleOf(f);
}

// Returns the object that was selected before; callers select it back before deleting their own.
GdiHandle Win32GdiDevice::SelectObject(GdiHandle dc, GdiHandle obj) {
  return handleOf(::SelectObject(dcOf(dc), reinterpret_cast<HGDIOBJ>(obj)));
}

void Win32GdiDevice::DeleteObject(GdiHandle obj) {
  ::DeleteObject(reinterpret_cast<HGDIOBJ>(obj));
}

void Win32GdiDevice::SetTextColor(GdiHandle dc, uint32_t colour) {
  ::SetTextColor(dcOf(dc), colour);
}

void Win32GdiDevice::TextOut(GdiHandle dc, int32_t x, int32_t y, const std::u16string& text) {
  ::TextOutW(dcOf(dc), x, y, wide(text), static_cast<int>(text.size()));
}

int32_t Win32GdiDevice::GetTextExtentPoint32(GdiHandle dc, const std::u16string& text,
                                             gdiSize& size) {
  // The caller's size is written only on success, so a zero return leaves it untouched.
  SIZE s{};
  BOOL ok = ::GetTextExtentPoint32W(dcOf(dc), wide(text), static_cast<int>(text.size()), &s);
  if (!ok) {
    noteLastError();
    return 0;
  }
  size.CX = s.cx;
  size.CY = s.cy;
  return 1;
}

void Win32GdiDevice::StretchDIBits(GdiHandle dc, int32_t x, int32_t y, int32_t w, int32_t h,
                                   int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                                   const uint8_t* bits, const bitmapInfoHeader& header,
                                   uint32_t usage, uint32_t rop) {
  // The header is copied as raw bytes. This checks only the size, so the field order must match as
  // well.
  static_assert(sizeof(BITMAPINFOHEADER) == sizeof(bitmapInfoHeader));
  BITMAPINFO bi{};
  std::memcpy(&bi.bmiHeader, &header, sizeof(header));
  ::StretchDIBits(dcOf(dc), x, y, w, h, srcX, srcY, srcW, srcH, bits, &bi, usage, rop);
}

void Win32GdiDevice::FillRect(GdiHandle dc, const gdiRect& r, GdiHandle brush) {
  // Right and bottom are exclusive: Left 0 and Right 10 fill columns 0 to 9.
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  ::FillRect(dcOf(dc), &rc, reinterpret_cast<HBRUSH>(brush));
}

// Built on the first call and kept until the program exits; callers borrow it and must not delete
// it.
GdiDevice& systemGdiDevice() {
  static Win32GdiDevice dev;
  return dev;
}

HBITMAP createTopDownDIB(HDC dc, int32_t w, int32_t h, void** bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // The negative height puts the top row first in memory. Rows are padded to 4 bytes: w = 101
  // needs 303 bytes and takes 304.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  // With no file mapping given, the system allocates the pixels, and they go away when the bitmap
  // is deleted.
  return ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace spooler
