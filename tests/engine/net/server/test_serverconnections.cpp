// Connections that meet each other on one session, and the server's other
// threads meeting a connection in a request: a reconnect while the old
// connection still waits in a callback, the dead-session sweep during a
// long request, a logout and a removal during a callback, and the server
// stopped while clients send requests.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn {
namespace {

using test::TWire;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

class ServerConnectionThreads : public ::testing::Test {
 protected:
  ServerConnectionThreads() {
    // A procedure that asks the client how far it may go: a request that
    // lasts as long as the client leaves the callback unanswered.
    Loopback.SetProcedure([](TCVNServerEngineManagerProcedure& procedure) { procedure.DoProgress(10); });
  }

  // Connects and logs in, then starts the long request and waits for its callback.
  void StartLongRequest(TWireClient& client) {
    client.Connect(test::kV231, true);
    client.Login();
    client.Send(10000, TWire().Str(u"Audit").Int(0).bytes);
    const TWireReply callback = client.Receive();
    ASSERT_EQ(callback.code, 9001);
  }

  test::TLoopbackServer Loopback;
  TCVNServerEngineManager& Server = Loopback.server;
};

TEST_F(ServerConnectionThreads, ReconnectWhileTheOldConnectionIsBusy) {
  TWireClient old(Loopback.Port());
  StartLongRequest(old);
  TWireClient again(Loopback.Port());
  // The old connection is shut down, its request ends, the new one takes over.
  const TWireReply reply = again.Exchange(
      fcReconnectSession, test::ReconnectBody(test::kV231, old.Handle(), old.UniqueID(), true));
  ASSERT_EQ(reply.code, 0);
  again.SetEncrypted(true);
  EXPECT_TRUE(old.WaitForClose());
  const TWireReply name = again.Exchange(fcGetServerName);
  EXPECT_EQ(name.code, 0);
  EXPECT_EQ(Server.SessionCount(), 1);
  // The old connection's end leaves the session with the new one.
  EXPECT_TRUE(
      test::WaitUntil([&] { return Server.ServerSocket().SocketWrapper().ActiveConnections() == 1; }));
  EXPECT_EQ(Server.ConnectedSessionCount(), 1);
  EXPECT_EQ(again.Exchange(fcGetServerDescription).code, 0);
}

TEST_F(ServerConnectionThreads, SweepPassesOverASessionInALongRequest) {
  Server.Close();
  Server.SetMaxDeadSessions(0);  // every dead session goes at the sweep
  Server.SetDeadSessionLockTimeoutMs(50);
  Server.Open();
  {
    TWireClient gone(Server.ListeningPort());
    gone.Connect(test::kV231, true);
    gone.Login();
  }
  ASSERT_TRUE(test::WaitUntil([&] { return Server.ConnectedSessionCount() == 0; }));
  TWireClient busy(Server.ListeningPort());
  StartLongRequest(busy);
  ASSERT_EQ(Server.SessionCount(), 2);
  Server.RemoveDeadSessions();
  EXPECT_EQ(Server.SessionCount(), 1);
  busy.Send(9999, TWire().Bool(true).bytes);
  const TWireReply reply = busy.Receive();
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(busy.Exchange(fcGetServerName).code, 0);
}

TEST_F(ServerConnectionThreads, LogoutInsideACallbackIsRefusedAndTheSessionStays) {
  TWireClient client(Loopback.Port());
  StartLongRequest(client);
  const TWireReply refused = client.Exchange(fcLogoutFromSession);
  EXPECT_EQ(refused.code, 1103);
  client.Send(9999, TWire().Bool(true).bytes);
  EXPECT_EQ(client.Receive().code, 0);
  EXPECT_EQ(Server.SessionCount(), 1);
  client.Send(fcLogoutFromSession);
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_TRUE(test::WaitUntil([&] { return Server.SessionCount() == 0; }));
}

TEST_F(ServerConnectionThreads, RemovalDuringACallbackEndsTheConnectionFirst) {
  TWireClient client(Loopback.Port());
  StartLongRequest(client);
  std::atomic<bool> removed{false};
  std::thread remover([&] { removed = Server.RemoveServerSession(client.Handle()); });
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(Server.SessionCount(), 0);
}

TEST_F(ServerConnectionThreads, ServerStopsWhileClientsSendRequests) {
  constexpr int kClients = 4;
  std::atomic<int32_t> answered{0};
  std::atomic<int32_t> loggedIn{0};
  std::vector<std::thread> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.emplace_back([&, index] {
      TWireClient client(Loopback.Port());
      client.Connect(test::kV231, index % 2 == 0);
      const TWireReply login =
          client.Exchange(fcLoginToSession, TWire().Str(u"Administrator").Str(u"KTWStandby").bytes);
      ++loggedIn;
      if (login.code != 0) return;
      for (int request = 0; request < 2000; ++request) {
        const TWireReply reply = client.Exchange(request % 2 == 0 ? fcGetServerDateTime : fcOpenDatabase,
                                                 TWire().Str(u"Front").Byte(1).bytes);
        if (reply.code < 0) return;  // the server stopped
        EXPECT_EQ(reply.code, 0);
        ++answered;
      }
    });
  }
  TWireClient waiting(Loopback.Port());
  StartLongRequest(waiting);
  // Every client is connected before the stop (a connect after it would be refused).
  EXPECT_TRUE(test::WaitUntil([&] { return loggedIn.load() == kClients && answered.load() >= 40; }));
  Server.Close();
  EXPECT_TRUE(waiting.WaitForClose());
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(Server.TCVNEngineManager::SessionCount(), 0);
  EXPECT_EQ(Server.ServerSocket().SocketWrapper().ActiveThreads(), 0);
}

}  // namespace
}  // namespace cvn
