// WinHTTP backend. Each exchange runs on its own worker thread in synchronous mode; the
// caller waits for it or for its context. Closing a request handle does not reliably abort a
// synchronous call (under Wine it completes only when the server answers or a time-out
// fires), so on cancellation the caller returns at once and leaves the worker to finish and
// clean up by itself: shutdown never waits on a request in flight.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "core/time_format.h"
#include "core/win_error.h"
#include "net/body_decoder.h"
#include "net/transport.h"

namespace net {

namespace {

std::string winHttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine reports for a time-out
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS failure (certificate not trusted or handshake failed)";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "TLS failure: the certificate date is not valid (expired or not yet valid)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
  }
  std::string text;
  HMODULE mod = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           mod, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n && buf) text = core::trimCopy(core::fromWide(std::wstring_view(buf, n)));
  if (buf) LocalFree(buf);
  if (text.empty()) text = core::winErrorText(code);
  return text.empty() ? "WinHTTP error " + std::to_string(code) : text;
}

core::Error lastError(const char* step) {
  DWORD code = GetLastError();
  return core::Error(std::string(step) + ": " + winHttpErrorText(code) + " (" +
                     std::to_string(code) + ")");
}

// Windows says why a TLS handshake failed only through the status callback (the call itself
// fails with ERROR_WINHTTP_SECURE_FAILURE); the flags are gathered into *context.
void CALLBACK onSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !context || !info ||
      length < sizeof(DWORD))
    return;
  *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(info);
}

// A failed step, with a certificate outside its dates said as such (what the PC's clock
// needs checking for).
core::Error stepError(const char* step, DWORD secureFlags) {
  const DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_SECURE_FAILURE &&
      (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID))
    return core::Error(std::string(step) + ": " +
                       winHttpErrorText(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) + " (" +
                       std::to_string(code) + ")");
  SetLastError(code);
  return lastError(step);
}

// Everything the worker needs, shared with the caller, which may leave early.
struct Exchange {
  URL url;
  HttpRequest req;
  DWORD timeoutMs = 15000;

  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  bool answerBegan = false;  // the status line and headers arrived
  bool abandoned = false;
  HINTERNET request = nullptr;  // closed by whoever gets there first, under mu
  core::Result<HttpResponse> result = core::fail("request not run");

  void closeRequest() {
    std::lock_guard lk(mu);
    if (request) WinHttpCloseHandle(request);
    request = nullptr;
  }
};

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::vector<Header> parseRawHeaders(std::wstring_view raw) {
  std::vector<Header> out;
  std::string text = core::fromWide(raw);
  size_t pos = text.find("\r\n");  // skip the status line
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    pos = text.find("\r\n", start);
    std::string_view line(text.data() + start,
                          (pos == std::string::npos ? text.size() : pos) - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.push_back({std::string(core::trim(line.substr(0, colon))),
                   std::string(core::trim(line.substr(colon + 1)))});
  }
  return out;
}

core::Result<HttpResponse> exchange(Exchange& ex) {
  auto host = core::toWide(ex.url.host);
  auto target = core::toWide(ex.url.target);
  auto method = core::toWide(ex.req.method);
  if (!host || !target || !method) return core::fail("invalid character in request");
  // Standard settings only: the machine's WinHTTP proxy configuration, never automatic
  // discovery; loopback always goes direct.
  DWORD access =
      ex.url.isLoopbackHost() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  Handle session{WinHttpOpen(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return core::fail(lastError("WinHttpOpen"));
  Handle connect{
      WinHttpConnect(session.h, host->c_str(), static_cast<INTERNET_PORT>(ex.url.port), 0)};
  if (!connect.h) return core::fail(lastError("WinHttpConnect"));
  HINTERNET req = WinHttpOpenRequest(connect.h, method->c_str(), target->c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     ex.url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
  if (!req) return core::fail(lastError("WinHttpOpenRequest"));
  {
    std::lock_guard lk(ex.mu);
    if (ex.abandoned) {
      WinHttpCloseHandle(req);
      return core::fail("abandoned");
    }
    ex.request = req;
  }
  struct CloseAtEnd {
    Exchange& ex;
    ~CloseAtEnd() { ex.closeRequest(); }
  } closeAtEnd{ex};

  // Time-outs go on the request handle: Wine ignores them on the session. The first-byte
  // bound is the caller's (roundTrip): Wine does not apply a receive time-out to the wait for
  // the answer's start, and one set lower for it would also cut the reads after it.
  int t = static_cast<int>(ex.timeoutMs);
  WinHttpSetTimeouts(req, t, t, t, t);
  // Redirects are followed by our own code (Wine would re-send Authorization to another host).
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

  // gzip and deflate are asked for and decoded here (a host may gzip whether asked or not):
  // Wine ignores WINHTTP_OPTION_DECOMPRESSION, so WinHTTP hands out the packed bytes on both.
  std::string headerText = "Accept-Encoding: gzip, deflate\r\n";
  for (const auto& h : ex.req.headers) headerText += h.name + ": " + h.value + "\r\n";
  auto wideHeaders = core::toWide(headerText);
  if (!wideHeaders) return core::fail("invalid character in request headers");
  if (!wideHeaders->empty() &&
      !WinHttpAddRequestHeaders(req, wideHeaders->c_str(), static_cast<DWORD>(-1L),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return core::fail(lastError("WinHttpAddRequestHeaders"));

  DWORD bodyLen = static_cast<DWORD>(ex.req.body.size());
  void* bodyPtr = bodyLen ? const_cast<char*>(ex.req.body.data()) : WINHTTP_NO_REQUEST_DATA;
  DWORD secureFlags = 0;
  WinHttpSetStatusCallback(req, onSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyPtr, bodyLen, bodyLen,
                          reinterpret_cast<DWORD_PTR>(&secureFlags)))
    return core::fail(stepError("send", secureFlags));
  if (!WinHttpReceiveResponse(req, nullptr)) return core::fail(stepError("receive", secureFlags));
  {
    std::lock_guard lk(ex.mu);
    ex.answerBegan = true;
  }
  ex.cv.notify_all();

  HttpResponse resp;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return core::fail(lastError("status"));
  resp.status = static_cast<int>(status);
  DWORD rawSize = 0;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &rawSize, WINHTTP_NO_HEADER_INDEX);
  if (rawSize > 0) {
    std::wstring raw(rawSize / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &rawSize, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(rawSize / sizeof(wchar_t));
      resp.headers = parseRawHeaders(raw);
    }
  }

  if (ex.req.method == "HEAD") return resp;
  const size_t limit = ex.req.bodyLimit;
  char buf[64 * 1024];
  // The limit counts decoded bytes.
  if (auto decoder =
          BodyDecoder::forEncoding(resp.header("Content-Encoding").value_or(""), limit)) {
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(req, buf, sizeof buf, &got)) {
        resp.bodyError = lastError("read body");
        break;
      }
      if (got == 0) break;
      if (!decoder->feed(std::string_view(buf, got), resp.body)) break;
    }
    resp.truncated = decoder->truncated();
    if (!resp.bodyError && decoder->error()) resp.bodyError = decoder->error();
    return resp;
  }
  for (;;) {
    // Ask for one byte past the limit so that a longer body is noticed.
    size_t want = limit - resp.body.size();
    want = want >= sizeof buf ? sizeof buf : want + 1;
    DWORD got = 0;
    if (!WinHttpReadData(req, buf, static_cast<DWORD>(want), &got)) {
      resp.bodyError = lastError("read body");
      break;
    }
    if (got == 0) break;
    size_t room = limit - resp.body.size();
    if (got > room) {
      resp.body.append(buf, room);
      resp.truncated = true;
      break;
    }
    resp.body.append(buf, got);
  }
  // WinHTTP (Wine at least) ends the read quietly when the peer closes early: a body shorter
  // than its announced length is a failed read, not a complete answer.
  if (!resp.bodyError && !resp.truncated) {
    if (auto cl = resp.header("Content-Length")) {
      unsigned long long announced = std::strtoull(cl->c_str(), nullptr, 10);
      if (resp.body.size() < announced)
        resp.bodyError = core::Error("unexpected EOF: connection closed after " +
                                     std::to_string(resp.body.size()) + " of " + *cl + " bytes");
    }
  }
  return resp;
}

class WinHttpTransport : public Transport {
 public:
  core::Result<HttpResponse> roundTrip(const core::Context& ctx, const URL& url,
                                       const HttpRequest& req) override {
    if (ctx.done()) return core::fail(ctx.err());
    auto ex = std::make_shared<Exchange>();
    ex->url = url;
    ex->req = req;
    if (auto left = ctx.remaining()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left).count();
      // A backstop only: the context's deadline ends the wait first.
      ex->timeoutMs = static_cast<DWORD>(ms < 1 ? 1 : ms + 1000);
    }
    std::thread([ex] {
      auto r = exchange(*ex);
      std::lock_guard lk(ex->mu);
      ex->result = std::move(r);
      ex->done = true;
      ex->cv.notify_all();
    }).detach();

    std::unique_lock lk(ex->mu);
    std::stop_token tok = ctx.token();
    bool noAnswer = false;
    if (req.firstByteTimeout.count() > 0)
      noAnswer = !ex->cv.wait_for(lk, tok, req.firstByteTimeout, [&] {
        return ex->done || ex->answerBegan;
      }) && !ctx.done();
    if (!noAnswer) ex->cv.wait(lk, tok, [&] { return ex->done; });
    if (ex->done && !ctx.done()) return std::move(ex->result);
    ex->abandoned = true;
    if (ex->request) {
      // Helps real Windows end the worker sooner; nothing here waits for it.
      WinHttpCloseHandle(ex->request);
      ex->request = nullptr;
    }
    if (noAnswer)
      return core::fail(std::string(kNoAnswerWithin) + core::formatDuration(req.firstByteTimeout));
    return core::fail(ctx.err());
  }
};

}  // namespace

std::unique_ptr<Transport> newPlatformTransport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace net
