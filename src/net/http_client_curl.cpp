// libcurl backend: one easy handle per request driven by a private multi handle, so that a
// stop request (cancellation or the overall deadline) wakes curl_multi_poll at once.
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <stop_token>

#include "core/text.h"
#include "core/time_format.h"
#include "net/transport.h"

namespace net {

namespace {

// Performs one HTTP exchange per roundTrip call and leaves redirects to the caller, since curl's
// own following is switched off. The options point curl at an Exchange on the stack, which
// onHeader and onBody fill while the multi loop runs. Both callbacks run inside curl_multi_perform
// on the calling thread, so the Exchange needs no lock; only the stop flag is shared with other
// threads. Afterwards the curl result, the context and the Exchange flags together decide between
// a response, a response with bodyError and a failure.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  const HttpRequest* req = nullptr;
  HttpResponse resp;
  std::atomic<bool> answerBegan{false};
  // Set at the blank line that ends a final (200 or higher) header block; a later failure then
  // becomes bodyError instead of losing the response.
  bool headersDone = false;
  bool overLimit = false;  // we stopped the transfer ourselves at the body limit
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  std::string_view t = core::trim(line);
  ex->answerBegan = true;
  if (core::startsWith(line, "HTTP/")) {
    // A new status line (after a 1xx answer): start over.
    ex->resp.headers.clear();
    ex->headersDone = false;
    auto sp = line.find(' ');
    ex->resp.status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (t.empty()) {
    if (ex->resp.status >= 200) ex->headersDone = true;
  } else if (auto colon = t.find(':'); colon != std::string_view::npos) {
    ex->resp.headers.push_back({std::string(core::trim(t.substr(0, colon))),
                                std::string(core::trim(t.substr(colon + 1)))});
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  // Cannot underflow, because the body never grows past bodyLimit. With a limit of 10 and 8 bytes
  // held, a 5-byte chunk adds 2 and sets truncated; a body of exactly 10 bytes is not truncated.
  size_t room = ex->req->bodyLimit - ex->resp.body.size();
  if (len > room) {
    ex->resp.body.append(data, room);
    ex->resp.truncated = true;
    ex->overLimit = true;
    return 0;  // ends the transfer: the rest is not read
  }
  ex->resp.body.append(data, len);
  return len;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class CurlTransport : public Transport {
 public:
  CurlTransport() { globalInit(); }

  core::Result<HttpResponse> roundTrip(const core::Context& ctx, const URL& url,
                                       const HttpRequest& req) override {
    if (ctx.done()) return core::fail(ctx.err());
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    if (!multi || !easy) {
      if (easy) curl_easy_cleanup(easy);
      if (multi) curl_multi_cleanup(multi);
      return core::fail("curl: out of memory");
    }
    Exchange ex;
    ex.req = &req;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string address = url.str();

    curl_slist* list = nullptr;
    for (const auto& h : req.headers)
      list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
    // curl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);

    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Every encoding this curl decodes is asked for and decoded (a host may gzip whether asked
    // or not); the body limit counts the decoded bytes, which is what onBody sees.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    // The overall deadline is also the context's; this is only a backstop inside curl.
    if (auto left = ctx.remaining()) {
      long ms =
          static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*left).count());
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms < 1 ? 1L : ms + 1000);
    }
    // Loopback never goes through a proxy (a developer's http_proxy would swallow the
    // substitute store); other hosts use the standard proxy variables, as curl does.
    if (url.isLoopbackHost()) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    const auto firstByte = req.firstByteTimeout;
    if (firstByte.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(firstByte.count()));
    const auto firstByteDeadline = std::chrono::steady_clock::now() + firstByte;
    bool noAnswer = false;
    if (req.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
      if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    curl_multi_add_handle(multi, easy);
    std::atomic<bool> stopped{false};
    CURLcode result = CURLE_OK;
    bool finished = false;
    {
      std::stop_callback wake(ctx.token(), [&] {
        stopped = true;
        curl_multi_wakeup(multi);
      });
      while (!finished && !stopped) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
          result = CURLE_FAILED_INIT;
          snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
          break;
        }
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
          if (m->msg == CURLMSG_DONE) {
            result = m->data.result;
            finished = true;
          }
        }
        if (finished || stopped) break;
        int waitMs = 1000;
        if (firstByte.count() > 0 && !ex.answerBegan) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              firstByteDeadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) {
            noAnswer = true;
            break;
          }
          if (left.count() < waitMs) waitMs = static_cast<int>(left.count()) + 1;
        }
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
      }
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);

    if (stopped || ctx.done()) return core::fail(ctx.err());
    if (noAnswer) return core::fail(std::string(kNoAnswerWithin) + core::formatDuration(firstByte));
    if (!finished && result == CURLE_OK) return core::fail("curl: transfer ended early");
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && ex.overLimit))
      return std::move(ex.resp);
    std::string why = curl_easy_strerror(result);
    if (errbuf[0] && why != errbuf) why += ": " + std::string(core::trim(errbuf));
    if (ex.headersDone) {
      ex.resp.bodyError = core::Error(why);
      return std::move(ex.resp);
    }
    return core::fail(why);
  }
};

}  // namespace

std::unique_ptr<Transport> newPlatformTransport() {
  return std::make_unique<CurlTransport>();
}

}  // namespace net
