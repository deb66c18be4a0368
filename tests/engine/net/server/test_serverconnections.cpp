// Connections that meet each other on one session, and the server's other
// threads meeting a connection in a request: a reconnect while the old
// connection still waits in a callback, the dead-session sweep during a
// long request, a logout and a removal during a callback, the server
// stopped while clients send requests, and an ending connection meeting the
// reconnect that takes its session over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvnfinally.h"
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

// Many clients at once each leave their connection in a long request, then
// reconnect: every other round the old socket is dropped first, else it is
// left busy. The old connection's end meets the reconnect on the session's
// lock, and its threads go back to the pool for the other clients'
// connections: every reconnect and every request must still be answered.
TEST_F(ServerConnectionThreads, ConcurrentReconnectsAreEachAnswered) {
  constexpr int kClients = 8;
  constexpr int kRounds = 25;
  std::atomic<int32_t> reconnected{0};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  const auto fail = [&](int client, int round, const char* what, int32_t code) {
    const std::lock_guard<std::mutex> guard(failuresLock);
    failures.push_back("client " + std::to_string(client) + " round " + std::to_string(round) + ": " + what +
                       " answered " + std::to_string(code));
  };
  std::vector<std::thread> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.emplace_back([&, index] {
      auto current = std::make_unique<TWireClient>(Loopback.Port());
      current->Connect(test::kV231, true);
      current->Login();
      const int32_t handle = current->Handle();
      const std::u16string uniqueID = current->UniqueID();
      for (int round = 0; round < kRounds; ++round) {
        current->Send(10000, TWire().Str(u"Audit").Int(0).bytes);
        if (const TWireReply callback = current->Receive(); callback.code != 9001)
          return fail(index, round, "the long request", callback.code);
        if (round % 2 == 1) current.reset();
        auto next = std::make_unique<TWireClient>(Loopback.Port());
        const TWireReply reply =
            next->Exchange(fcReconnectSession, test::ReconnectBody(test::kV231, handle, uniqueID, true));
        if (reply.code != 0) return fail(index, round, "the reconnect", reply.code);
        next->SetEncrypted(true);
        if (const TWireReply name = next->Exchange(fcGetServerName); name.code != 0)
          return fail(index, round, "the request after the reconnect", name.code);
        if (current && !current->WaitForClose()) return fail(index, round, "the old connection's close", 0);
        current = std::move(next);
        ++reconnected;
      }
    });
  }
  for (std::thread& each : clients) each.join();
  EXPECT_EQ(failures, std::vector<std::string>());
  EXPECT_EQ(reconnected.load(), kClients * kRounds);
  EXPECT_EQ(Server.SessionCount(), kClients);
  EXPECT_TRUE(test::WaitUntil([&] { return Server.ConnectedSessionCount() == 0; }));
}

// The old connection's end and the reconnect both wait for the session's
// lock (held here) and then race for it. When the reconnect wins, the old
// connection, still finding the session busy, must not close the new one;
// the connect event lingers so that it finds the session busy.
TEST_F(ServerConnectionThreads, ReconnectWinningTheLockFromTheEndingConnectionKeepsIt) {
  Server.Close();
  Server.SetOnSessionManagerEvent([](TCVNServerSessionManagerEventType eventType, TCVNServerSessionManager&) {
    if (eventType == meConnect) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  Server.Open();
  TCVNServerSocketWrapper& listening = Server.ServerSocket().SocketWrapper();
  auto current = std::make_unique<TWireClient>(Server.ListeningPort());
  current->Connect(test::kV231, false);
  current->Login();
  const int32_t handle = current->Handle();
  const std::u16string uniqueID = current->UniqueID();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TCVNServerUserSessionManager* session = Server.AcquireServerSession(handle, true);
    ASSERT_NE(session, nullptr);
    const TCVNFinally unlock([&session] {
      if (session != nullptr) session->Unlock();
    });
    current.reset();
    ASSERT_TRUE(test::WaitUntil([&] { return listening.ActiveConnections() == 0; }));
    auto next = std::make_unique<TWireClient>(Server.ListeningPort());
    next->Send(fcReconnectSession, test::ReconnectBody(test::kV231, handle, uniqueID));
    ASSERT_TRUE(test::WaitUntil([&] { return listening.ActiveConnections() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the reconnect reaches the lock
    std::exchange(session, nullptr)->Unlock();
    ASSERT_EQ(next->Receive().code, 0);
    ASSERT_EQ(next->Exchange(fcGetServerName).code, 0);
    current = std::move(next);
  }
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
