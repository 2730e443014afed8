#include "webui/peer_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/loopback_listener.h"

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
  auto listener = spooler::testing::LoopbackListener::open("127.0.0.1");
  ASSERT_TRUE(listener) << listener.error().message;
  auto client = spooler::testing::connectLoopback("127.0.0.1", (*listener)->port());
  ASSERT_NE(client, nullptr);
  auto accepted = (*listener)->accept(std::chrono::seconds(10));
  ASSERT_NE(accepted, nullptr);
  const net::SocketEnd here = accepted->localEnd(), there = accepted->remoteEnd();
  // The accepted end is the listener's address; its peer is the client's own end.
  EXPECT_EQ(here.ip, "127.0.0.1");
  EXPECT_EQ(here.port, (*listener)->port());
  EXPECT_EQ(there.ip, client->localEnd().ip);
  EXPECT_EQ(there.port, client->localEnd().port);
  const Endpoint local{here.ip, here.port}, peer{there.ip, there.port};
  const PeerOwner owner = peerOwner(local, peer);
  std::printf("peer owner of an own connection: %s %s\n",
              owner.user == PeerUser::Same    ? "same user"
              : owner.user == PeerUser::Other ? "other user"
                                              : "unknown",
              owner.why.c_str());
  // Linux finds it as the same user (the second-user test shows the other side); Wine lists
  // the connection without an owning process, so there the owner is unknown.
  EXPECT_NE(owner.user, PeerUser::Other);
}

}  // namespace
}  // namespace webui
