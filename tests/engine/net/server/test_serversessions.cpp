// The client sessions of the server, driven without sockets: stand-in
// connection threads (never started) carry what a client tells in its
// handshake. A session freed when its connection ends before login; a
// logged-in one kept as a dead session and taken back by its own client
// only; the statements that disconnect and remove other sessions; and the
// dead-session sweep under a clock the test moves.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/net/frames/cvncommsrequest.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/server/support_server.h"

namespace cvn {
namespace {

using test::TSessionEvents;

// A clock the test sets.
class TTestClock : public TCVNClock {
 public:
  TTestClock() : FNow(cvn::Clock().Now(false)) {}
  int64_t Now(bool) const override { return FNow.load(); }
  void Advance(int64_t milliseconds) { FNow += milliseconds; }

 private:
  std::atomic<int64_t> FNow;
};

class ServerSessionsThreads : public ::testing::Test {
 protected:
  ServerSessionsThreads() : Events(Server) {
    test::ConfigureTestServer(Server, Folder);
    Server.SetClock(&Clock);
    Server.Open();
  }
  ~ServerSessionsThreads() override {
    Server.Close();  // while the stand-in connections still exist
  }

  // A connection thread standing in for a client's connection.
  TCVNServerThread& Connection(std::u16string_view name, int32_t clientThreadID = 42, int64_t version = 23100,
                               std::u16string_view address = u"127.0.0.1") {
    Connections.push_back(std::make_unique<TCVNServerThread>(Server, &Server.ServerSocket().SocketWrapper()));
    TCVNServerThread& thread = *Connections.back();
    TCVNServerClientDetails& client = thread.Client();
    client.Version = version;
    client.Build = 12;
    client.ProcessName = u"frontdesk";
    client.Name = name;
    client.Description = u"Front desk";
    client.ThreadID = clientThreadID;
    client.Address = address;
    return thread;
  }
  // The handshake's session: made, opened, connected, and let go.
  TCVNServerUserSessionManager& Handshake(TCVNServerThread& thread) {
    std::unique_ptr<TCVNCommsRequest> request = thread.CommsManager().GetNewRequest();
    TCVNCommsMemoryStream& stream = request->ReadStream();
    stream.SetPosition(0);
    test::WriteSessionOptions(stream, thread.Client().Version);
    stream.SetPosition(0);
    TCVNServerUserSessionManager& session = Server.ConnectServerSession(*request, thread);
    session.Unlock();
    thread.CommsManager().PutRequest(std::move(request));
    return session;
  }
  // A logged-in client session that was never connected: a dead session.
  TCVNServerUserSessionManager& DeadSession(int64_t lastConnected) {
    auto session = std::make_unique<TCVNServerUserSessionManager>(Server, false, true);
    session->Open(u"frontdesk", u"Dead", u"");
    session->Login(u"Administrator", u"KTWStandby");
    session->SetLastConnected(lastConnected);
    // The session table owns it from here.
    return *session.release();
  }
  bool Exists(int32_t handle) { return Server.AcquireServerSession(handle, false) != nullptr; }

  test::TServerFolder Folder;
  TTestClock Clock;
  TCVNServerEngineManager Server;
  TSessionEvents Events;
  std::vector<std::unique_ptr<TCVNServerThread>> Connections;
};

TEST_F(ServerSessionsThreads, HandshakeTakesTheSessionOptionsAndTheClient) {
  TCVNServerThread& thread = Connection(u"Desk", 77, 23100, u"127.0.0.5");
  TCVNServerUserSessionManager& session = Handshake(thread);
  EXPECT_EQ(thread.SessionHandle(), session.Handle());
  EXPECT_EQ(session.Thread(), &thread);
  EXPECT_EQ(session.ThreadID(), 77);
  EXPECT_EQ(session.Address(), u"127.0.0.5");
  EXPECT_EQ(session.Version(), 23100);
  EXPECT_EQ(session.ProcessName(), u"frontdesk");
  EXPECT_EQ(session.Name(), u"Desk");
  EXPECT_EQ(session.TCVNSessionManager::RowLockProtocol(), rpOptimistic);
  EXPECT_EQ(session.TCVNSessionManager::RowLockRetries(), 7);
  EXPECT_EQ(session.TCVNSessionManager::RowLockWait(), 250);
  EXPECT_TRUE(session.TCVNSessionManager::DetectRowChanges());
  EXPECT_EQ(session.ProgressInterval(), 500u);
  EXPECT_EQ(session.TCVNSessionManager::StatementCacheSize(), 16);
  EXPECT_EQ(session.TCVNSessionManager::ProcedureCacheSize(), 8);
  EXPECT_EQ(Server.SessionCount(), 1);
  EXPECT_EQ(Server.ConnectedSessionCount(), 1);
  EXPECT_EQ(Events.Of("Desk"), (std::vector<std::string>{"open", "connect"}));

  // An old client's handshake stops after the options it knows.
  TCVNServerThread& old = Connection(u"Old", 78, 20000);
  TCVNServerUserSessionManager& oldSession = Handshake(old);
  EXPECT_EQ(oldSession.TCVNSessionManager::StatementCacheSize(), 0);
  EXPECT_EQ(Server.SessionCount(), 2);

  // Options cut short leave no session behind.
  TCVNServerThread& cut = Connection(u"Cut");
  std::unique_ptr<TCVNCommsRequest> request = cut.CommsManager().GetNewRequest();
  request->ReadStream().SetSize(2);
  request->ReadStream().SetPosition(0);
  try {
    Server.ConnectServerSession(*request, cut);
    ADD_FAILURE() << "options cut short were taken";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1103);
  }
  cut.CommsManager().PutRequest(std::move(request));
  EXPECT_EQ(cut.SessionHandle(), 0);
  EXPECT_EQ(Server.SessionCount(), 2);
}

TEST_F(ServerSessionsThreads, ConnectionEndingBeforeLoginFreesTheSession) {
  TCVNServerThread& thread = Connection(u"Desk");
  const int32_t handle = Handshake(thread).Handle();
  EXPECT_TRUE(Server.DisconnectServerSession(handle, &thread));
  EXPECT_EQ(Events.Of("Desk"), (std::vector<std::string>{"open", "connect", "disconnect", "close"}));
  EXPECT_FALSE(Exists(handle));
  EXPECT_EQ(Server.SessionCount(), 0);
  EXPECT_EQ(thread.SessionHandle(), 0);
  EXPECT_FALSE(Server.DisconnectServerSession(handle));
  EXPECT_FALSE(Server.DisconnectServerSession(0));
}

TEST_F(ServerSessionsThreads, LoggedInSessionStaysAndOnlyItsClientTakesItBack) {
  TCVNServerThread& first = Connection(u"Desk");
  TCVNServerUserSessionManager& session = Handshake(first);
  const int32_t handle = session.Handle();
  session.Login(u"Administrator", u"KTWStandby");
  EXPECT_TRUE(Server.DisconnectServerSession(handle, &first));
  EXPECT_EQ(Events.Of("Desk"), (std::vector<std::string>{"open", "connect", "login", "disconnect"}));
  ASSERT_TRUE(Exists(handle));
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(Server.SessionCount(), 1);
  EXPECT_EQ(Server.ConnectedSessionCount(), 0);

  // Another client's ID, or a new client without one, gets nothing.
  TCVNServerThread& stranger = Connection(u"Desk");
  stranger.Client().UniqueID = u"{00000000-0000-4000-8000-000000000000}";
  EXPECT_FALSE(Server.ReconnectServerSession(stranger, handle));
  TCVNServerThread& noID = Connection(u"Desk");
  EXPECT_FALSE(Server.ReconnectServerSession(noID, handle));
  // A client too old to send the ID is known by its names and thread, and
  // only from the address it had.
  TCVNServerThread& oldElsewhere = Connection(u"Desk", 42, 20800, u"10.0.0.9");
  EXPECT_FALSE(Server.ReconnectServerSession(oldElsewhere, handle));
  TCVNServerThread& oldOtherThread = Connection(u"Desk", 43, 20800);
  EXPECT_FALSE(Server.ReconnectServerSession(oldOtherThread, handle));
  EXPECT_FALSE(session.Connected());
  TCVNServerThread& old = Connection(u"DESK", 42, 20800);
  EXPECT_TRUE(Server.ReconnectServerSession(old, handle));
  EXPECT_EQ(session.Thread(), &old);

  // The client with the ID takes it over from the connection it has now;
  // that one lets go of it, and its late end disconnects nothing.
  TCVNServerThread& own = Connection(u"Desk");
  std::u16string lowerID = session.UniqueID();  // letter case does not count
  for (char16_t& unit : lowerID)
    if (unit >= u'A' && unit <= u'F') unit = char16_t(unit - u'A' + u'a');
  own.Client().UniqueID = lowerID;
  EXPECT_TRUE(Server.ReconnectServerSession(own, handle));
  EXPECT_EQ(session.Thread(), &own);
  EXPECT_EQ(own.SessionHandle(), handle);
  EXPECT_EQ(old.SessionHandle(), 0);
  EXPECT_FALSE(Server.DisconnectServerSession(handle, &old));
  EXPECT_TRUE(session.Connected());
  EXPECT_EQ(Events.Of("Desk"),
            (std::vector<std::string>{"open", "connect", "login", "disconnect", "connect", "connect"}));
  EXPECT_FALSE(Server.ReconnectServerSession(own, 0));
}

TEST_F(ServerSessionsThreads, ReconnectClosesTheOldConnectionStillInARequest) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  TCVNServerThread& old = Connection(u"Desk");
  old.AssignSocketWrapper(
      std::make_unique<TCVNServerClientSocketWrapper>(ends[0], &Server.ServerSocket().SocketWrapper()));
  TCVNServerUserSessionManager& session = Handshake(old);
  session.Login(u"Administrator", u"KTWStandby");
  const int32_t handle = session.Handle();
  session.Lock(0);  // the old connection is serving a request
  TCVNServerThread& fresh = Connection(u"Desk");
  fresh.Client().UniqueID = session.UniqueID();
  std::atomic<bool> reconnected{false};
  std::thread reconnect([&] { reconnected = Server.ReconnectServerSession(fresh, handle); });
  // The old connection is shut down, so that its request ends.
  pollfd peer{ends[1], POLLIN, 0};
  EXPECT_EQ(poll(&peer, 1, 20000), 1);
  char byte = 0;
  EXPECT_EQ(recv(ends[1], &byte, 1, 0), 0);
  EXPECT_FALSE(reconnected);
  session.Unlock();
  reconnect.join();
  EXPECT_TRUE(reconnected);
  EXPECT_EQ(session.Thread(), &fresh);
  EXPECT_EQ(old.SessionHandle(), 0);
  close(ends[1]);
}

TEST_F(ServerSessionsThreads, StatementsDisconnectAndRemoveOtherSessionsOnly) {
  TCVNServerThread& adminThread = Connection(u"Admin");
  TCVNServerUserSessionManager& admin = Handshake(adminThread);
  admin.Login(u"Administrator", u"KTWStandby");
  TCVNServerThread& deskThread = Connection(u"Desk");
  TCVNServerUserSessionManager& desk = Handshake(deskThread);
  desk.Login(u"Administrator", u"KTWStandby");
  const int32_t deskHandle = desk.Handle();

  auto code = [&](const std::u16string& text) {
    try {
      test::Sql(admin, text);
    } catch (const ECVNException& error) {
      return error.ErrorCode();
    }
    return 0;
  };
  const std::u16string own = IntToStr16(admin.Handle());
  EXPECT_EQ(code(u"DISCONNECT SERVER SESSION " + own), 1108);
  EXPECT_EQ(code(u"REMOVE SERVER SESSION " + own), 1108);
  EXPECT_EQ(code(u"DISCONNECT SERVER SESSION 4000"), 1107);
  EXPECT_EQ(code(u"REMOVE SERVER SESSION 4000"), 1107);
  // The log and job-scan sessions are no client sessions.
  EXPECT_EQ(code(u"REMOVE SERVER SESSION " + IntToStr16(Server.LogSessionManager()->Handle())), 1107);

  EXPECT_EQ(code(u"DISCONNECT SERVER SESSION " + IntToStr16(deskHandle)), 0);
  EXPECT_TRUE(Exists(deskHandle));  // logged in: kept, disconnected
  EXPECT_FALSE(desk.Connected());
  EXPECT_EQ(deskThread.SessionHandle(), 0);
  EXPECT_EQ(code(u"REMOVE SERVER SESSION " + IntToStr16(deskHandle)), 0);
  EXPECT_FALSE(Exists(deskHandle));
  EXPECT_EQ(Events.Of("Desk"),
            (std::vector<std::string>{"open", "connect", "login", "disconnect", "logout", "close"}));
  EXPECT_TRUE(admin.Connected());
}

TEST_F(ServerSessionsThreads, CountsLeaveOutTheServerAndApplicationSessions) {
  std::unique_ptr<TCVNMixedSessionManager> application = test::OpenAdministrator(Server);
  EXPECT_FALSE(application->InSessionManagerLoop());
  EXPECT_EQ(Server.SessionCount(), 0);
  EXPECT_GE(Server.TCVNEngineManager::SessionCount(), 3);
  Handshake(Connection(u"Desk"));
  EXPECT_EQ(Server.SessionCount(), 1);
  application.reset();
}

// The application's own sessions come and go on its threads while the
// server's sweep and counts walk the session table: a walk never reaches a
// session whose construction has not ended or whose destruction has begun.
TEST_F(ServerSessionsThreads, WalksPassOverSessionsBeingMadeOrFreed) {
  const int32_t before = Server.TCVNEngineManager::SessionCount();
  std::atomic<bool> done{false};
  std::thread application([this, &done] {
    for (int32_t round = 0; round < 200; ++round) {
      TCVNLocalSessionManager local(Server, false, true, Server.DatabaseDriver());
      TCVNMixedSessionManager mixed(Server, false, true, Server.DatabaseDriver());
    }
    done = true;
  });
  int32_t walks = 0;
  while (!done || walks == 0) {
    Server.RemoveDeadSessions();
    EXPECT_EQ(Server.SessionCount(), 0);
    ++walks;
  }
  application.join();
  EXPECT_EQ(Server.TCVNEngineManager::SessionCount(), before);
}

TEST_F(ServerSessionsThreads, SweepKeepsTheFirstDeadSessionsUpToTheMaximum) {
  Server.SetDeadSessionExpiration(0);
  std::vector<int32_t> handles;
  for (int32_t index = 0; index < 70; ++index) handles.push_back(DeadSession(Clock.Now(false)).Handle());
  TCVNServerUserSessionManager& connected = Handshake(Connection(u"Desk"));
  Server.RemoveDeadSessions();
  std::sort(handles.begin(), handles.end());
  for (size_t index = 0; index < handles.size(); ++index)
    EXPECT_EQ(Exists(handles[index]), index < 64) << "handle " << handles[index];
  EXPECT_TRUE(Exists(connected.Handle()));
  EXPECT_EQ(Server.SessionCount(), 65);
  EXPECT_EQ(Events.Of("Dead").size(), 70u * 2 + 6u * 2);  // open, login each; logout, close for 6
}

TEST_F(ServerSessionsThreads, SweepRemovesSessionsPastTheirExpiry) {
  struct TCase {
    int32_t expiration;
    int64_t deadFor;  // ms
    bool kept;
  } const cases[] = {
      {300, 300000, true},  {300, 300999, true},   {300, 301000, false},
      {0, 100000000, true}, {-1, 100000000, true},
  };
  for (const TCase& each : cases) {
    Server.SetDeadSessionExpiration(each.expiration);
    const int32_t handle = DeadSession(Clock.Now(false) - each.deadFor).Handle();
    Server.RemoveDeadSessions();
    EXPECT_EQ(Exists(handle), each.kept) << each.expiration << " s, dead for " << each.deadFor << " ms";
    if (Exists(handle)) {
      EXPECT_TRUE(Server.RemoveServerSession(handle));
    }
  }
  EXPECT_EQ(Events.Of("Dead"),
            (std::vector<std::string>{"open",   "login", "logout", "close",  "open",   "login", "logout",
                                      "close",  "open",  "login",  "logout", "close",  "open",  "login",
                                      "logout", "close", "open",   "login",  "logout", "close"}));
}

TEST_F(ServerSessionsThreads, SweepLeavesConnectedAndBusySessions) {
  Server.SetDeadSessionExpiration(300);
  Server.SetDeadSessionLockTimeoutMs(10);
  TCVNServerUserSessionManager& connected = Handshake(Connection(u"Desk"));
  connected.SetLastConnected(Clock.Now(false) - 400000);
  TCVNServerUserSessionManager& busy = DeadSession(Clock.Now(false) - 400000);
  const int32_t busyHandle = busy.Handle();
  busy.Lock(0);
  Server.RemoveDeadSessions();
  EXPECT_TRUE(Exists(connected.Handle()));
  EXPECT_TRUE(Exists(busyHandle));
  const size_t entries = test::ReadEventLog(Folder.Path("config")).size();
  busy.Unlock();
  Clock.Advance(1000);
  Server.RemoveDeadSessions();
  EXPECT_FALSE(Exists(busyHandle));
  // Passing a busy session over writes nothing; its removal writes the logout.
  std::vector<TCVNLogEvent> events = test::ReadEventLog(Folder.Path("config"));
  ASSERT_GT(events.size(), entries);
  EXPECT_EQ(test::FindEvent(events, fcCheckForDeadServerSessions), -1);
}

}  // namespace
}  // namespace cvn
