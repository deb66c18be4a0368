// The engine instance started as a server: its settings copied into the
// server engine manager (the server password on the wire), the server
// queries, a client's login allowed and refused by the login handler, a
// server procedure's outputs returned to the calling client, the session
// events in their order, and a failed start that leaves the port free.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnengineinstance.h"
#include "engine/components/cvnserverproc.h"
#include "engine/components/cvnsession.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

// A static_cast checks nothing at run time, so the engine passed in must have a server manager
// behind Handle(). The tests pass the fixture's own engine.
TCVNServerEngineManager& ServerOf(TCVNEngineInstance& engine) {
  return static_cast<TCVNServerEngineManager&>(engine.Handle());
}

// A client engine's remote session to the server, opened (not logged in).
struct TClient {
  TClient(int32_t port, std::u16string_view password) : session(engine, false) {
    // The address, port and wire password are set before Open, which connects with them. Open runs
    // in the constructor, outside LoginCode, so an exception from it would end the test instead of
    // becoming a code.
    session.SetAddress(u"127.0.0.1");
    session.SetPort(port);
    session.SetPing(false);
    session.Settings().SetCommsEncryptionPassword(password);
    session.Open(u"frontdesk", u"Desk", u"Front desk");
  }
  // The engine must stay above the session: members are built in declaration order and destroyed
  // in reverse, and the session is constructed with this engine.
  TCVNEngineManager engine;
  TCVNRemoteSessionManager session;
};

// Turns a login into a number: 0 when it succeeds, otherwise the engine's error code. An exception
// of another type is not caught and fails the calling test. The password is the same for every
// user name, so callers vary only the name.
int32_t LoginCode(TClient& client, std::u16string_view user) {
  try {
    client.session.Login(user, u"KTWStandby");
  } catch (const ECVNException& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(EngineServerThreads, StartCopiesTheServerSettingsAndTheServerPasswordGoesOnTheWire) {
  TComponentServer fixture;
  TCVNEngineInstance& engine = fixture.Engine();
  // The settings go to the engine instance before Start, because starting is what copies them to
  // the server manager that the checks below read.
  engine.SetServerName(u"Harbour");
  engine.SetServerDescription(u"Harbour front office");
  engine.SetServerSessionTimeout(90);
  engine.SetServerDeadSessionInterval(45);
  // Zero has to arrive as zero and not be replaced by a default, which the check on
  // DeadSessionExpiration confirms.
  engine.SetServerDeadSessionExpiration(0);
  engine.SetServerMaxDeadSessions(3);
  engine.SetServerAuthorizedAddresses({u"127.0.0.*"});
  engine.SetServerBlockedAddresses({u"10.*"});
  engine.SetServerJobCategory(u"Night");
  engine.SetServerThreadCacheSize(2);
  engine.SetServerEncryptionPassword(u"harbour-wire");
  fixture.Start();
  TCVNServerEngineManager& server = ServerOf(engine);
  EXPECT_EQ(server.Name(), u"Harbour");
  EXPECT_EQ(server.Description(), u"Harbour front office");
  EXPECT_EQ(server.Timeout(), 90);
  EXPECT_EQ(server.DeadSessionInterval(), 45);
  EXPECT_EQ(server.DeadSessionExpiration(), 0);
  EXPECT_EQ(server.MaxDeadSessions(), 3);
  // ASSERT stops the test on a wrong count, so Strings(0) is never read from an empty list.
  ASSERT_EQ(server.AuthorizedAddresses().Count(), 1);
  EXPECT_EQ(server.AuthorizedAddresses().Strings(0), u"127.0.0.*");
  ASSERT_EQ(server.BlockedAddresses().Count(), 1);
  EXPECT_EQ(server.BlockedAddresses().Strings(0), u"10.*");
  // The category is copied even though this server does not run jobs.
  EXPECT_FALSE(server.RunJobs());
  EXPECT_EQ(server.JobRunCategory(), u"Night");
  EXPECT_EQ(server.Address(), u"127.0.0.1");
  EXPECT_EQ(server.ThreadCacheSize(), 2);
  EXPECT_FALSE(server.EncryptedOnly());
  // The frames use the server's password; the files keep the engine's.
  EXPECT_EQ(server.Settings().CommsEncryptionPassword(), u"harbour-wire");
  EXPECT_EQ(server.Settings().EncryptionPassword(), u"quintmarble");

  // A client with the default password cannot log in; one with the
  // server's password can.
  {
    // The inner scope destroys this client before the next one connects. The wrong password is
    // expected to show at the login and not already at Open.
    TClient stranger(fixture.Port(), u"quintmarble");
    EXPECT_NE(LoginCode(stranger, u"Administrator"), 0);
  }
  TClient client(fixture.Port(), u"harbour-wire");
  EXPECT_EQ(LoginCode(client, u"Administrator"), 0);
}

TEST(EngineServerThreads, ServerQueriesAnswerForTheRunningServer) {
  TComponentServer fixture;
  TCVNEngineInstance& engine = fixture.Engine();
  fixture.Start();
  EXPECT_GE(engine.GetServerUpTime(), 0);
  EXPECT_GT(engine.GetServerUTCDateTime(), 40000.0);  // after the year 2009
  // Counted before a client exists, so the 1 further down can come only from the client's login.
  EXPECT_EQ(engine.GetServerSessionCount(), 0);
  TClient client(fixture.Port(), u"quintmarble");
  ASSERT_EQ(LoginCode(client, u"Administrator"), 0);
  EXPECT_EQ(engine.GetServerSessionCount(), 1);
  EXPECT_EQ(engine.GetServerConnectedSessionCount(), 1);
  // Adding 1000 to the one session's handle gives a number that no session has. The call reports
  // that with false and does not throw.
  EXPECT_FALSE(engine.DisconnectServerSession(client.session.ServerHandle() + 1000));
  // Removal takes the session out of the count at once, from 1 to 0, while the client object still
  // exists.
  EXPECT_TRUE(engine.RemoveServerSession(client.session.ServerHandle()));
  EXPECT_EQ(engine.GetServerSessionCount(), 0);
}

TEST(EngineServerThreads, TheLoginHandlerAllowsByDefaultAndMayRefuse) {
  // The mutex and the list are captured by reference in the handler, so they are declared before
  // the fixture and outlive its server.
  std::mutex lock;
  std::vector<std::u16string> heard;
  TComponentServer fixture;
  fixture.Engine().SetOnServerSessionLogin([&](const std::u16string& userName, const std::u16string&,
                                               const std::u16string& processName, int32_t,
                                               int64_t releaseNumber, int32_t buildNumber, bool& allowLogin) {
    // The handler may run on a server thread while the test thread is busy, so both sides take the
    // lock around the list.
    std::lock_guard<std::mutex> guard(lock);
    // Recorded before the decision, so a refused login is heard too.
    heard.push_back(userName + u" " + processName + u" " + Utf8ToUtf16(std::to_string(releaseNumber)) + u" " +
                    Utf8ToUtf16(std::to_string(buildNumber)));
    // For other names allowLogin is left as it came in, and Administrator's success below shows
    // that it comes in as true.
    if (userName == u"Intruder") allowLogin = false;
  });
  fixture.Start();
  TClient allowed(fixture.Port(), u"quintmarble");
  EXPECT_EQ(LoginCode(allowed, u"Administrator"), 0);
  EXPECT_TRUE(allowed.session.LoggedIn());
  TClient refused(fixture.Port(), u"quintmarble");
  EXPECT_NE(LoginCode(refused, u"Intruder"), 0);
  EXPECT_FALSE(refused.session.LoggedIn());
  std::lock_guard<std::mutex> guard(lock);
  // "frontdesk" is the first argument that TClient passes to Open, and the two numbers are the
  // release and build the handler received. The logins run one after the other, so the order is
  // fixed.
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"Administrator frontdesk 23100 12",
                                                u"Intruder frontdesk 23100 12"}));
}

// Waits (a bounded time) until the recorded events reach the count.
template <typename TCount>
void WaitFor(TCount count, size_t wanted) {
  // At most 500 waits of 10 ms, about five seconds. Running out of tries raises no failure here;
  // the caller's comparison has to find it. count runs on each try and may take a lock, so the
  // caller must not hold that lock.
  for (int32_t tries = 0; tries < 500 && count() < wanted; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(EngineServerThreads, SessionEventsComeInTheirOrderAndKeepTheUserObject) {
  std::mutex lock;
  std::vector<std::string> events;
  // The server keeps a bare pointer to the token between events, so it too is declared before the
  // fixture and destroyed after it.
  TCVNBaseObject token;
  std::vector<TCVNBaseObject*> objectsSeen;
  TComponentServer fixture;
  fixture.Engine().SetOnServerSessionEvent([&](TCVNServerSessionEventType eventType,
                                               const TCVNServerSession& session,
                                               TCVNBaseObject*& userObject) {
    // Indexed by the numeric event type, so the names must follow the enum's order: 0 gives "open"
    // and 5 gives "close".
    static const char* const kNames[] = {"open", "connect", "login", "logout", "disconnect", "close"};
    std::lock_guard<std::mutex> guard(lock);
    // Keeps only the session that TClient opens under this name. Others return before userObject
    // is touched.
    if (session.Name != u"Desk") return;
    // The sign shows whether the session was connected at the event, and a login adds the user:
    // "login+ Administrator".
    events.push_back(
        std::string(kNames[static_cast<int32_t>(eventType)]) + (session.Connected ? "+" : "-") +
        (eventType == TCVNServerSessionEventType::seLogin ? " " + Utf16ToUtf8(session.UserName) : ""));
    // Stored before the assignment below, so the list shows what the server handed in and not what
    // the handler sets.
    objectsSeen.push_back(userObject);
    userObject = &token;  // kept with the session for the next event
    if (session.Connected) {
      EXPECT_EQ(session.Address, u"127.0.0.1");
    }
    EXPECT_EQ(session.ProcessName, u"frontdesk");
    EXPECT_GT(session.Created, 0);
  });
  fixture.Start();
  {
    TClient client(fixture.Port(), u"quintmarble");
    ASSERT_EQ(LoginCode(client, u"Administrator"), 0);
    client.session.Logout();
    client.session.Close();
  }
  // Events can arrive after Close has returned to the client, so the test waits for all six: three
  // from opening and logging in, three from logging out and closing.
  WaitFor(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
      },
      6);
  // Taken only after WaitFor, whose counter locks the same non-recursive mutex; holding it earlier
  // would deadlock.
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(events, (std::vector<std::string>{"open-", "connect+", "login+ Administrator", "logout+",
                                              "disconnect-", "close-"}));
  ASSERT_EQ(objectsSeen.size(), 6u);
  // The first event has no object yet. Each later one must bring back the pointer set in the event
  // before it.
  EXPECT_EQ(objectsSeen[0], nullptr);
  for (size_t index = 1; index < objectsSeen.size(); ++index) EXPECT_EQ(objectsSeen[index], &token);
}

TEST(EngineServerThreads, AServerProcedureReturnsItsOutputsToTheRemoteCaller) {
  TProcessEngine process;
  TComponentServer fixture;
  fixture.Engine().SetOnServerProcedure([](TCVNServerProcedure& procedure) {
    if (procedure.Name() != u"Checkout") throw ECVNException(1001, u"No such procedure");
    const int64_t room = procedure.Params().ParamByName(u"Room").Value().AsInt64();
    procedure.Params().ParamByName(u"Room").SetValue(TCVNVariant::FromInteger(999));  // not returned
    // With room 101 this gives 101 * 3.0 + 0.5 = 303.5, which a double holds exactly, so the
    // caller can compare with plain equality.
    procedure.Params().ParamByName(u"Total").SetValue(TCVNVariant::FromDouble(room * 3.0 + 0.5));
    procedure.Params().ParamByName(u"Note").SetValue(TCVNVariant::FromString(u"Paid"));
  });
  fixture.Start();
  TCVNSession session(nullptr, u"Caller");
  session.SetSessionName(u"Caller");
  session.SetSessionType(TCVNSessionType::stRemote);
  session.SetRemotePort(fixture.Port());
  session.SetRemotePing(false);
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  session.Open();
  EXPECT_GT(session.CurrentRemoteID(), 0);
  EXPECT_EQ(session.GetRemoteServerVersion(), u"2.31 Build 12");
  EXPECT_EQ(session.GetRemoteServerName(), u"CVNSrvr");
  TCVNParams& params = session.RemoteParams();
  // The three parameters cover the three directions: Room goes in only and stays 101 for the
  // caller, Total comes back only, and Note goes in as "Open" and comes back as "Paid".
  params.CreateParam(ftInteger, u"Room", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(101));
  params.CreateParam(ftFloat, u"Total", TCVNParamKind::ptOutput);
  params.CreateParam(ftWideString, u"Note", TCVNParamKind::ptInputOutput)
      .SetValue(TCVNVariant::FromString(u"Open"));
  session.CallRemoteProcedure(u"Checkout");
  EXPECT_EQ(params.ParamByName(u"Room").Value().AsInt64(), 101);
  EXPECT_EQ(params.ParamByName(u"Total").Value().AsDouble(), 303.5);
  EXPECT_EQ(params.ParamByName(u"Note").Value().AsString(), u"Paid");
  // The handler's failure reaches the caller as the engine raised it.
  try {
    session.CallRemoteProcedure(u"Refund");
    // ADD_FAILURE records the failure without leaving the test, so the session is still closed
    // below.
    ADD_FAILURE() << "called";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 1001);
  }
  session.Close();
}

TEST(EngineServerThreads, TracesReachTheServerAndTheSessionHandlers) {
  TProcessEngine process;
  // Declared before the server, whose stop may still raise events.
  std::mutex lock;
  std::vector<TCVNServerTrace> serverTraces;
  TComponentServer fixture;
  fixture.Engine().SetOnServerTrace([&](const TCVNServerTrace& trace) {
    std::lock_guard<std::mutex> guard(lock);
    serverTraces.push_back(trace);
  });
  fixture.Start();
  fixture.Engine().SetServerTrace(true);  // also while the server runs
  TCVNSession session;
  session.SetSessionName(u"Desk");
  session.SetSessionType(TCVNSessionType::stRemote);
  session.SetRemotePort(fixture.Port());
  session.SetRemotePing(false);
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  // This vector is destroyed before the session declared above it, so tracing is switched off and
  // the session closed before the test ends.
  std::vector<TCVNRemoteTrace> sessionTraces;
  session.SetOnRemoteTrace([&](const TCVNRemoteTrace& trace) { sessionTraces.push_back(trace); });
  session.Open();
  // Switched on after Open, so the calls made while connecting and logging in are not in the list.
  // The first trace expected below is the server name request, so the setters in between must add
  // none.
  session.SetRemoteTrace(true);  // live on a connected remote session
  auto& remote = static_cast<TCVNRemoteSessionManager&>(session.Handle());
  session.SetRemoteTimeout(90);
  session.SetRemoteCompression(6);
  session.SetRemotePingInterval(45);
  // A value below the range is raised to 1 and not rejected.
  session.SetRemoteConnectionTimeout(-3);
  EXPECT_EQ(remote.Timeout(), 90);
  EXPECT_EQ(remote.Compression(), 6);
  EXPECT_EQ(remote.PingInterval(), 45);
  EXPECT_EQ(remote.ConnectionTimeout(), 1);
  EXPECT_TRUE(remote.Tracing());
  EXPECT_EQ(session.GetRemoteServerName(), u"CVNSrvr");
  session.SetRemoteTrace(false);
  session.Close();
  ASSERT_FALSE(sessionTraces.empty());
  EXPECT_EQ(sessionTraces.front().FunctionCode, fcGetServerName);
  EXPECT_EQ(sessionTraces.front().FunctionName, GetFunctionName(fcGetServerName));
  EXPECT_GT(sessionTraces.front().DateTime, 40000.0);
  std::lock_guard<std::mutex> guard(lock);
  // Server tracing began before this session connected, so the wanted entry need not be the first
  // and is searched for.
  const auto named = std::find_if(serverTraces.begin(), serverTraces.end(), [](const TCVNServerTrace& trace) {
    return trace.FunctionCode == fcGetServerName;
  });
  // Checked with ASSERT because the lines below dereference the iterator.
  ASSERT_NE(named, serverTraces.end());
  EXPECT_EQ(named->SessionName, u"Desk");
  EXPECT_EQ(named->SessionAddress, u"127.0.0.1");
  EXPECT_EQ(named->SessionVersion, 23100);
  EXPECT_EQ(named->FunctionName, GetFunctionName(fcGetServerName));
}

TEST(EngineServerThreads, AFailedStartLeavesTheEngineStoppedAndThePortFree) {
  std::vector<std::string> heard;
  TComponentServer fixture;
  TCVNEngineInstance& engine = fixture.Engine();
  fixture.Start();
  // Read while the server is listening; once it is closed the listening port is reported as -1.
  const int32_t port = fixture.Port();
  engine.Close();
  engine.SetServerPort(port);
  // The exception comes late in the start, so Open has to undo a server that is already up.
  engine.SetAfterStart([] { throw ECVNException(999, u"Not tonight"); });
  engine.SetBeforeStop([&] { heard.push_back("BeforeStop"); });
  engine.SetAfterStop([&] { heard.push_back("AfterStop"); });
  // The handler's own code must come through the clean-up unchanged.
  EXPECT_EQ(CodeOf([&] { engine.Open(); }), 999);
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(ServerOf(engine).ListeningPort(), -1);
  // The failed start runs both stop handlers, once each and in the usual order.
  EXPECT_EQ(heard, (std::vector<std::string>{"BeforeStop", "AfterStop"}));
  // The port is free: a second server takes it, and a start on it fails
  // with the engine's error and again leaves everything closed.
  engine.SetAfterStart({});
  TComponentServer other;
  other.Engine().SetServerPort(port);
  other.Start();
  EXPECT_EQ(other.Port(), port);
  // The other server holds the port, so this start fails for a different reason than the first one
  // did.
  EXPECT_NE(CodeOf([&] { engine.Open(); }), 0);
  EXPECT_FALSE(engine.Active());
  other.Engine().Close();
  // The same instance opens again once the port is free, so neither failure left it unusable.
  engine.Open();
  EXPECT_EQ(ServerOf(engine).ListeningPort(), port);
}

}  // namespace
}  // namespace cvn::test
