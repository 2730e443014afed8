// The icon drawn for every "/icon.png" request, and the look-up of a connection's user (once
// per connection) with few and with 200 other loopback connections open.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/config.h"
#include "icon/icon.h"
#include "webui/peer_owner.h"
#include "webui/server.h"

static void BM_RenderIconPNG64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icon::RenderIconPNG(64));
}
BENCHMARK(BM_RenderIconPNG64)->Unit(benchmark::kMicrosecond);

static void BM_RenderIconPNG256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icon::RenderIconPNG(256));
}
BENCHMARK(BM_RenderIconPNG256)->Unit(benchmark::kMicrosecond);

// A loopback listener with `n` accepted connections; the look-up is for the first one.
static void BM_PeerOwner(benchmark::State& state) {
  httplib::Server init;  // socket library set up where needed
  socket_t listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), len);
  ::listen(listener, 512);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<socket_t> open;
  for (int64_t i = 0; i < state.range(0); ++i) {
    socket_t c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
    open.push_back(c);
    open.push_back(::accept(listener, nullptr, nullptr));
  }
  webui::Endpoint local, peer;
  httplib::detail::get_local_ip_and_port(open[1], local.ip, local.port);
  httplib::detail::get_remote_ip_and_port(open[1], peer.ip, peer.port);
  for (auto _ : state) {
    auto owner = webui::peerOwner(local, peer);
    if (owner.user != webui::PeerUser::Same) state.SkipWithError("not found as the same user");
    benchmark::DoNotOptimize(owner);
  }
  for (socket_t s : open) httplib::detail::close_socket(s);
  httplib::detail::close_socket(listener);
}
BENCHMARK(BM_PeerOwner)->Arg(8)->Arg(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
