#include "webui/peer_owner.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace webui {
namespace {

TEST(PeerOwner, FindsTheSocketWithTheGivenEndsInTheKernelTable) {
  // /proc/net/tcp and tcp6 as a little-endian Linux prints them: the listener, the server's
  // end of a connection (uid 0) and the client's end (uid 65534).
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:4771 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "1001 1 0\n"
      "   1: 0100007F:4771 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 "
      "1002 1 0\n"
      "   2: 0100007F:D431 0100007F:4771 01 00000000:00000000 00:00000000 00000000 65534        0 "
      "1003 1 0\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:D432 00000000000000000000000001000000:4771 01 "
      "00000000:00000000 00:00000000 00000000  1000        0 1004 1 0\n";
  const Endpoint server{"127.0.0.1", 0x4771}, client{"127.0.0.1", 0xD431};
  struct Case {
    const char* what;
    const std::string& table;
    Endpoint from, to;
    std::optional<unsigned long> uid;
  };
  const Case cases[] = {
      {"the client's end", tcp, client, server, 65534},
      {"the server's end", tcp, server, client, 0},
      {"no such connection", tcp, Endpoint{"127.0.0.1", 0xD430}, server, std::nullopt},
      {"another address", tcp, Endpoint{"127.0.0.2", 0xD431}, server, std::nullopt},
      {"IPv6 loopback", tcp6, Endpoint{"::1", 0xD432}, Endpoint{"::1", 0x4771}, 1000},
      {"IPv6 written in full", tcp6, Endpoint{"0:0:0:0:0:0:0:1", 0xD432}, Endpoint{"::1", 0x4771},
       1000},
      {"not an address", tcp, Endpoint{"localhost", 1}, server, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(socketOwnerInProcNet(c.table, c.from, c.to), c.uid) << c.what;
}

// A connection this process makes to itself is never taken for another user's (the test
// prints what was found).
TEST(PeerOwner, OwnConnectionIsTheSameUser) {
  httplib::Server dummy;  // sets up the socket library where that is needed
  socket_t listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  socket_t client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), len), 0);
  socket_t accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  Endpoint local, peer;
  httplib::detail::get_local_ip_and_port(accepted, local.ip, local.port);
  httplib::detail::get_remote_ip_and_port(accepted, peer.ip, peer.port);
  const PeerOwner owner = peerOwner(local, peer);
  std::printf("peer owner of an own connection: %s %s\n",
              owner.user == PeerUser::Same    ? "same user"
              : owner.user == PeerUser::Other ? "other user"
                                              : "unknown",
              owner.why.c_str());
  // Linux finds it as the same user (the second-user test shows the other side); Wine lists
  // the connection without an owning process, so there the owner is unknown.
  EXPECT_NE(owner.user, PeerUser::Other);
  for (socket_t s : {accepted, client, listener}) httplib::detail::close_socket(s);
}

}  // namespace
}  // namespace webui
