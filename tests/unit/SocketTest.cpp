// The platform's TCP streams on the loopback: bytes in order, peers named,
// blocked readers and acceptors woken from another thread, the end of a peer
// seen without reading, and failures that name what failed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/FreePort.h"
#include "platform/Socket.h"
#include "support/Wait.h"

namespace korvid::platform {
namespace {

// A connected pair on the loopback: `client` dialled `server`.
struct TLoopback {
  TLoopback() {
    listener.Listen(0, "127.0.0.1");
    auto accepted = std::async(std::launch::async, [this] { return listener.Accept(); });
    client = ConnectTcp("127.0.0.1", listener.Port(), 20000);
    server = accepted.get();
  }
  TListener listener;
  TSocket client;
  TSocket server;
};

// Reads exactly `count` bytes (fewer only when the stream ends).
std::string ReadExactly(TSocket& s, size_t count) {
  std::string out(count, '\0');
  size_t got = 0;
  while (got < count) {
    const size_t n = s.Read(out.data() + got, count - got);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

TEST(Socket, BytesArriveInOrderAndPeersAreNamed) {
  TLoopback pair;
  ASSERT_TRUE(pair.client.Valid());
  ASSERT_TRUE(pair.server.Valid());
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 12));
  const std::string head("\0head\xff", 6);
  // The writer runs beside the reader: several megabytes do not fit the
  // buffers of the two ends.
  std::thread writer([&] {
    pair.client.Write(head.data(), head.size(), big.data(), big.size());
    pair.client.Write("", 0);
    pair.client.Write("tail", 4);
    pair.client.ShutdownWrite();
  });
  EXPECT_EQ(ReadExactly(pair.server, head.size()), head);
  EXPECT_TRUE(ReadExactly(pair.server, big.size()) == big);
  EXPECT_EQ(ReadExactly(pair.server, 100), "tail");  // then the end of the stream
  writer.join();

  EXPECT_EQ(pair.server.PeerHost(), "127.0.0.1");
  EXPECT_EQ(pair.client.PeerAddress(), "127.0.0.1:" + std::to_string(pair.listener.Port()));
  const std::string peer = pair.server.PeerAddress();
  EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
  TSocket none;
  EXPECT_EQ(none.PeerAddress(), "peer");
  EXPECT_EQ(none.PeerHost(), "");
}

// Shutdown and DisconnectSocket both come from another thread than the one
// blocked in Read; the reader sees the end of the stream.
TEST(Socket, ShutdownFromAnotherThreadWakesABlockedReader) {
  for (const bool byHandle : {false, true}) {
    SCOPED_TRACE(byHandle ? "DisconnectSocket" : "Shutdown");
    TLoopback pair;
    std::atomic<bool> reading{false};
    auto read = std::async(std::launch::async, [&] {
      reading = true;
      char c;
      return pair.server.Read(&c, 1);
    });
    ASSERT_TRUE(test::WaitFor([&] { return reading.load(); }));
    if (byHandle) {
      EXPECT_TRUE(DisconnectSocket(pair.server.Handle()));
    } else {
      pair.server.Shutdown();
    }
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(read.get(), 0u);
    EXPECT_TRUE(pair.server.WaitReadable(-1));
    EXPECT_TRUE(pair.server.PeerGone());
  }
}

TEST(Socket, PeerGoneSeesTheEndButNotUnreadBytes) {
  TLoopback pair;
  EXPECT_FALSE(pair.server.PeerGone());
  EXPECT_FALSE(pair.server.WaitReadable(0));
  pair.client.Write("x", 1);
  ASSERT_TRUE(pair.server.WaitReadable(60000));
  EXPECT_FALSE(pair.server.PeerGone());  // a byte waits: the peer is there
  char c = 0;
  ASSERT_EQ(pair.server.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'x');
  pair.client.Close();
  EXPECT_TRUE(test::WaitFor([&] { return pair.server.PeerGone(); }));
  EXPECT_EQ(pair.server.Read(&c, 1), 0u);
}

TEST(Socket, StopWakesABlockedAccept) {
  TListener listener;
  listener.Listen(0);
  EXPECT_GT(listener.Port(), 0);
  auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
  listener.Stop();
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(accepted.get().Valid());
}

// Every failure is an error naming the operation and the port or peer.
TEST(Socket, FailuresNameThePortOrPeer) {
  TListener taken;
  taken.Listen(0, "127.0.0.1");
  const int busy = taken.Port();
  const uint16_t closed = ProbeFreeTcpPort();
  ASSERT_NE(closed, 0);
  struct TCase {
    const char* Name;
    std::function<void()> Run;
    std::string Message;
  };
  const TCase cases[] = {
      {"port in use", [&] { TListener().Listen(busy, "127.0.0.1"); },
       "Cannot listen on 127.0.0.1 port " + std::to_string(busy) + ": "},
      {"port out of range", [] { TListener().Listen(70000); }, "Cannot listen on port 70000: "},
      {"NUL in the address", [] { TListener().Listen(0, std::string("127.0.0.1\0x", 11)); },
       "Cannot listen on 127.0.0.1"},
      {"nobody listens", [&] { ConnectTcp("127.0.0.1", closed, 20000); },
       "Cannot connect to 127.0.0.1:" + std::to_string(closed) + ": "},
      {"connect port out of range", [] { ConnectTcp("127.0.0.1", 70000, 20000); },
       "Cannot connect to 127.0.0.1:70000: "},
      {"NUL in the peer's address",
       [&] { ConnectTcp(std::string("127.0.0.1\0x", 11), busy, 20000); },
       "Cannot connect to 127.0.0.1"},
      {"NUL in the local address",
       [&] { ConnectTcpFrom(std::string("127.0.0.1\0x", 11), "127.0.0.1", busy, 20000); },
       "Cannot connect to 127.0.0.1:" + std::to_string(busy) + " from 127.0.0.1"},
#ifndef _WIN32  // there an empty name is this host
      {"no such address", [&] { ConnectTcp("", busy, 20000); },
       "Cannot connect to :" + std::to_string(busy) + ": "},
#endif
  };
  for (const TCase& c : cases) {
    try {
      c.Run();
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EOSError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << c.Name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace korvid::platform
