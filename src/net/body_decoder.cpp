/*
 * Turns a gzip or deflate body into plain bytes piece by piece with zlib. forEncoding picks the
 * decoder from the header value; the caller then passes each received piece to feed, in order,
 * with the same out string. The inflate state stays in z_ between calls. Once the stream has
 * ended, failed or gone over the limit, feed keeps returning false.
 */
#include "net/body_decoder.h"

#include <zlib.h>

#include "core/text.h"

namespace net {

namespace {

class ZlibDecoder : public BodyDecoder {
 public:
  // windowBits 15 + 32: a gzip or zlib header, told apart by zlib itself.
  ZlibDecoder(std::size_t limit, bool deflate) : limit_(limit), deflate_(deflate) {
    if (inflateInit2(&z_, 15 + 32) != Z_OK) error_ = core::Error("inflateInit2 failed");
  }
  ~ZlibDecoder() override { inflateEnd(&z_); }
  ZlibDecoder(const ZlibDecoder&) = delete;
  ZlibDecoder& operator=(const ZlibDecoder&) = delete;

  bool feed(std::string_view encoded, std::string& out) override {
    if (error_ || truncated_ || ended_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
    z_.avail_in = static_cast<uInt>(encoded.size());
    char buf[64 * 1024];
    while (z_.avail_in > 0) {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_DATA_ERROR && deflate_ && !triedRaw_ && z_.total_out == 0) {
        // "deflate" sent as a bare deflate stream, without zlib's header: start over raw.
        triedRaw_ = true;
        // Frees the failed attempt before the second init. triedRaw_ is already set, so the nested
        // feed cannot restart again.
        inflateEnd(&z_);
        z_ = z_stream{};
        if (inflateInit2(&z_, -15) != Z_OK) return fail("inflateInit2 failed");
        return feed(encoded, out);
      }
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return fail(std::string("the packed answer is broken: ") +
                    (z_.msg ? z_.msg : "zlib error"));
      const std::size_t got = sizeof buf - z_.avail_out;
      // The limit covers what out already holds: with limit 100 and 90 bytes in out, 25 decoded
      // bytes add 10 and set truncated_, while exactly 10 fit without it.
      const std::size_t room = limit_ - out.size();
      if (got > room) {
        out.append(buf, room);
        truncated_ = true;
        return false;
      }
      out.append(buf, got);
      // A finished stream also returns false, with neither truncated() nor error() set.
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return false;
      }
      // zlib could make no progress; this is not a failure, and the next feed carries on.
      if (rc == Z_BUF_ERROR) break;
    }
    return true;
  }
  bool truncated() const override { return truncated_; }
  const std::optional<core::Error>& error() const override { return error_; }

 private:
  bool fail(std::string why) {
    error_ = core::Error(std::move(why));
    return false;
  }

  z_stream z_{};
  std::size_t limit_;
  bool deflate_;
  bool triedRaw_ = false;
  bool truncated_ = false;
  bool ended_ = false;
  std::optional<core::Error> error_;
};

}  // namespace

std::unique_ptr<BodyDecoder> BodyDecoder::forEncoding(std::string_view contentEncoding,
                                                      std::size_t limit) {
  std::string e = core::asciiLower(core::trim(contentEncoding));
  if (e == "gzip" || e == "x-gzip") return std::make_unique<ZlibDecoder>(limit, false);
  if (e == "deflate") return std::make_unique<ZlibDecoder>(limit, true);
  return nullptr;
}

}  // namespace net
