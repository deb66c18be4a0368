// The listening socket with its accept thread and connection threads over
// loopback: connections each get a thread, finished threads are kept up to
// the cache size and the rest end, the connection counter follows every
// connection, and closing stops, waits for and frees every thread, also
// those blocked on a connection that stays open.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/net/socket/cvnsockets.h"
#include "tests/engine/net/support_net.h"

namespace cvn {
namespace {

using test::TRawClient;
using test::WaitUntil;

// How many connection threads exist, and how many started and ended.
struct TThreadCounts {
  std::atomic<int32_t> live{0};
  std::atomic<int32_t> started{0};
  std::atomic<int32_t> ended{0};
  std::atomic<int32_t> served{0};
  std::atomic<size_t> stackSize{0};  // of the last thread that started
};

// Echoes every byte back until the client closes (or the connection is
// shut down).
class TEchoThread : public TCVNServerClientThread {
 public:
  TEchoThread(TCVNServerSocketWrapper* server, TThreadCounts& counts)
      : TCVNServerClientThread(server), FCounts(counts) {
    ++FCounts.live;
  }
  ~TEchoThread() override {
    if (Started() && !Finished()) {
      Terminate();
      WaitFor();
    }
    --FCounts.live;
  }

 protected:
  void Serve() override {
    ++FCounts.served;
    TCVNServerClientSocketWrapper& socket = *ClientSocketWrapper();
    TCVNMemoryStream buffer(-1);
    buffer.SetSize(256);
    while (socket.WaitForData(CVNInfinite)) {
      buffer.SetPosition(0);
      const int32_t n = socket.ReceiveStream(buffer, 256);
      if (n == 0) return;
      buffer.SetPosition(0);
      socket.SendStream(buffer, n);
    }
  }

 private:
  TThreadCounts& FCounts;
};

// A server socket on 127.0.0.1 whose connections are served by echo threads.
struct TEchoServer {
  explicit TEchoServer(int32_t cacheSize = 10) {
    server.SetAddress(u"127.0.0.1");
    server.SetThreadCacheSize(cacheSize);
    server.SetOnGetThread([this](TCVNServerSocketWrapper& wrapper, TCVNServerClientSocketWrapper&) {
      return std::make_unique<TEchoThread>(&wrapper, counts);
    });
    server.SetOnThreadStart([this](TCVNServerSocketWrapper&, TCVNServerClientThread& thread) {
      counts.stackSize = thread.StackSize();
      ++counts.started;
    });
    server.SetOnThreadEnd([this](TCVNServerSocketWrapper&, TCVNServerClientThread&) { ++counts.ended; });
    server.SetOnClientConnect([this](TCVNServerSocketWrapper&, TCVNSocketWrapper&) { ++connects; });
    server.SetOnClientDisconnect([this](TCVNServerSocketWrapper&, TCVNSocketWrapper&) { ++disconnects; });
    server.SetOnAccept([this](TCVNCustomSocket&, TCVNSocketWrapper&) { ++accepts; });
    server.Open(true);
    port = server.SocketWrapper().LocalPort();
  }
  TCVNServerSocketWrapper& wrapper() { return server.SocketWrapper(); }

  TThreadCounts counts;
  std::atomic<int32_t> connects{0};
  std::atomic<int32_t> disconnects{0};
  std::atomic<int32_t> accepts{0};
  TCVNServerSocket server;  // after what its handlers use, so that it goes first
  int32_t port = 0;
};

// One byte there and back: the connection has a thread serving it.
void Echo(TRawClient& client, uint8_t byte) {
  client.Send({byte});
  ASSERT_EQ(client.Receive(1), std::vector<uint8_t>{byte});
}

TEST(ServerSocketThreads, TwelveConnectionsThatEndLeaveTheCachedTenIdle) {
  TEchoServer echo(10);
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<TRawClient>(echo.port));
    Echo(*clients.back(), uint8_t(i));
  }
  EXPECT_EQ(echo.wrapper().ActiveThreads(), 12);
  EXPECT_EQ(echo.wrapper().ActiveConnections(), 12);
  EXPECT_EQ(echo.wrapper().IdleThreads(), 0);
  EXPECT_EQ(echo.counts.live, 12);
  EXPECT_EQ(echo.accepts, 12);

  clients.clear();
  ASSERT_TRUE(WaitUntil([&] { return echo.wrapper().ActiveThreads() == 0 && echo.counts.ended == 2; }));
  EXPECT_EQ(echo.wrapper().IdleThreads(), 10);
  EXPECT_EQ(echo.wrapper().ActiveConnections(), 0);
  EXPECT_EQ(echo.connects, 12);
  EXPECT_EQ(echo.disconnects, 12);

  // The idle threads serve the next connections; no new thread is made.
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TRawClient>(echo.port));
    Echo(*clients.back(), uint8_t(i));
  }
  EXPECT_EQ(echo.counts.started, 12);
  EXPECT_EQ(echo.wrapper().IdleThreads(), 7);
  EXPECT_EQ(echo.counts.served, 15);

  echo.server.Close();
  EXPECT_EQ(echo.counts.live, 0);  // every thread joined and freed
  EXPECT_EQ(echo.counts.ended, 12);
  EXPECT_EQ(echo.wrapper().IdleThreads(), 0);
  EXPECT_EQ(echo.wrapper().ActiveThreads(), 0);
  EXPECT_EQ(echo.wrapper().ActiveConnections(), 0);
  for (auto& client : clients) EXPECT_TRUE(client->WaitForClose());
}

TEST(ServerSocketThreads, ABurstOfClosesFreesTheEndedThreadsAndHandsMemoryBack) {
  TEchoServer echo(10);
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 80; ++i) {
    clients.push_back(std::make_unique<TRawClient>(echo.port));
    Echo(*clients.back(), uint8_t(i));
  }
  // 30 close: ten threads wait for the next connections, twenty end. The
  // connections are not down to half their peak: nothing more happens.
  clients.resize(50);
  ASSERT_TRUE(WaitUntil([&] { return echo.counts.ended == 20; }));
  EXPECT_EQ(echo.wrapper().MemoryReleases(), 0);
  EXPECT_EQ(echo.counts.live, 80);
  // 20 more: down to 30 of 80. The threads ended before are freed without
  // waiting for the next connection.
  clients.resize(30);
  ASSERT_TRUE(WaitUntil([&] { return echo.counts.ended == 40; }));
  ASSERT_TRUE(WaitUntil([&] { return echo.wrapper().MemoryReleases() == 1; }));
  EXPECT_LE(echo.counts.live, 60);
  EXPECT_EQ(echo.wrapper().ActiveConnections(), 30);
  clients.clear();
  echo.server.Close();
  EXPECT_EQ(echo.counts.live, 0);
}

// Closing while connections are served and their threads wait for the
// clients (who send nothing and keep their connections open): each thread is
// woken, closes its connection and ends before Close returns.
TEST(ServerSocketThreads, ClosingStopsThreadsBlockedOnOpenConnections) {
  TEchoServer echo(1);
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TRawClient>(echo.port));
    Echo(*clients.back(), uint8_t(i));
  }
  ASSERT_EQ(echo.wrapper().ActiveThreads(), 3);
  echo.server.Close();
  EXPECT_FALSE(echo.server.Opened());
  EXPECT_EQ(echo.counts.live, 0);
  EXPECT_EQ(echo.counts.started, 3);
  EXPECT_EQ(echo.counts.ended, 3);
  EXPECT_EQ(echo.wrapper().ActiveConnections(), 0);
  EXPECT_EQ(echo.wrapper().IdleThreads(), 0);
  for (auto& client : clients) EXPECT_TRUE(client->WaitForClose());

  // It listens again with new threads.
  echo.server.Open(true);
  TRawClient again(echo.server.SocketWrapper().LocalPort());
  Echo(again, 9);
  EXPECT_EQ(echo.counts.started, 4);
}

// Without OnGetThread plain connection threads take the connections: they
// serve nothing, so each connection is closed at once and counted off.
TEST(ServerSocketThreads, PlainThreadsCloseTheirConnections) {
  TCVNServerSocket server;
  server.SetAddress(u"127.0.0.1");
  server.Open(true);
  TCVNServerSocketWrapper& wrapper = server.SocketWrapper();
  TRawClient client(wrapper.LocalPort());
  EXPECT_TRUE(client.WaitForClose());
  ASSERT_TRUE(WaitUntil([&] { return wrapper.ActiveThreads() == 0 && wrapper.ActiveConnections() == 0; }));
  EXPECT_EQ(wrapper.IdleThreads(), 1);
  server.Close();
  EXPECT_EQ(wrapper.IdleThreads(), 0);
}

// A connection thread asks for the small stack of a server thread.
TEST(ServerSocketThreads, ConnectionThreadsGetTheSmallStack) {
  TEchoServer echo;
  TRawClient client(echo.port);
  Echo(client, 1);
  EXPECT_EQ(echo.counts.stackSize, CVNConnectionThreadStackSize);
}

}  // namespace
}  // namespace cvn
