// The server engine manager's start and stop over loopback: the steps in
// their order (the start-up job, the listening socket and event 305, a
// client's session, then the stop that waits for the job and ends the
// connection before event 306), a port in use that leaves nothing open, and
// the up time.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/jobs/cvnjobschedule.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/net/frames/cvncommsrequest.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/support_net.h"

namespace cvn {
namespace {

// Makes the client's session from a handshake of its own, then waits until
// the client goes or the server stops.
void ServeUntilClosed(TCVNServerThread& thread) {
  // The raw client sends no handshake, so the details are filled in by hand. The name Desk is the
  // one the recorded session events are looked up by later.
  TCVNServerClientDetails& client = thread.Client();
  client.Version = 23100;
  client.ProcessName = u"frontdesk";
  client.Name = u"Desk";
  client.ThreadID = 42;
  std::unique_ptr<TCVNCommsRequest> request = thread.CommsManager().GetNewRequest();
  request->ReadStream().SetPosition(0);
  test::WriteSessionOptions(request->ReadStream(), client.Version);
  // Writing leaves the position at the end, so the stream is rewound for the connect to read the
  // options from their first byte.
  request->ReadStream().SetPosition(0);
  // The session comes back locked and is released at once, since the loop below works on the
  // socket alone.
  thread.EngineManager().ConnectServerSession(*request, thread).Unlock();
  thread.CommsManager().PutRequest(std::move(request));
  TCVNServerClientSocketWrapper& socket = *thread.ClientSocketWrapper();
  TCVNMemoryStream buffer(-1);
  buffer.SetSize(16);
  // The wait has no time limit. It ends when no data can come any more or when a receive gives 0
  // bytes. Bytes that do arrive are dropped, as each receive overwrites the same 16-byte buffer.
  while (socket.WaitForData(CVNInfinite)) {
    buffer.SetPosition(0);
    if (socket.ReceiveStream(buffer, 16) == 0) return;
  }
}

// Folder is declared before Server, so it is made first and destroyed last: the server's files
// still have their folder while the server goes down.
class ServerManagerThreads : public ::testing::Test {
 protected:
  ServerManagerThreads() { test::ConfigureTestServer(Server, Folder); }

  test::TServerFolder Folder;
  TCVNServerEngineManager Server;
};

TEST_F(ServerManagerThreads, StartsAndStopsInOrder) {
  // The configuration with a job that runs at every start.
  Server.Open();
  {
    // The inner block ends the administrator's session before the server is closed.
    std::unique_ptr<TCVNMixedSessionManager> administrator = test::OpenAdministrator(Server);
    test::CreateJobUser(*administrator);
    test::AddJob(*administrator, u"Warmup", u"BEGIN DECLARE n INTEGER; SET n = 1; END", jrAtServerStart);
  }
  Server.Close();
  // The count of events from the first run is where later searches of the log begin. If that run
  // left 6 events, they start at index 6 and can't find its start or stop.
  const size_t firstRun = test::ReadEventLog(Folder.Path("config")).size();

  // The recorder is attached after the first run, so it holds nothing of the administrator's
  // session.
  test::TSessionEvents events(Server);
  Server.SetRunJobs(true);
  Server.SetConnectionHandler(ServeUntilClosed);
  EXPECT_EQ(Server.UpTime(), -1);
  Server.Open();
  ASSERT_TRUE(Server.Opened());
  ASSERT_NE(Server.LogSessionManager(), nullptr);
  ASSERT_NE(Server.JobSessionManager(), nullptr);
  const int32_t port = Server.ListeningPort();
  ASSERT_GT(port, 0);
  EXPECT_GE(Server.UpTime(), 0);
  {
    test::TRawClient client(port);
    // The connection is handled on another thread, so the count is polled. Closing without this
    // wait could come before the session exists, and Desk would have no events.
    ASSERT_TRUE(test::WaitUntil([&] { return Server.ConnectedSessionCount() == 1; }));
    Server.Close();  // the client is still connected
    EXPECT_TRUE(client.WaitForClose());
  }
  EXPECT_FALSE(Server.Opened());
  EXPECT_EQ(Server.UpTime(), -1);
  EXPECT_EQ(Server.ListeningPort(), -1);
  EXPECT_EQ(Server.LogSessionManager(), nullptr);
  EXPECT_EQ(Server.JobSessionManager(), nullptr);
  // The qualified name calls the base class's own count, whatever the server class declares under
  // that name.
  EXPECT_EQ(Server.TCVNEngineManager::SessionCount(), 0);
  EXPECT_EQ(Server.JobThreadCount(), 0);
  EXPECT_EQ(Server.ServerSocket().SocketWrapper().IdleThreads(), 0);
  EXPECT_EQ(Server.ServerSocket().SocketWrapper().ActiveThreads(), 0);
  EXPECT_EQ(Server.OSFileManager().NumFiles(), 0);

  // The job's session ran through before the stop went on; the client's
  // session was made after the start and ended with the stop.
  EXPECT_EQ(events.Of("Warmup"), (std::vector<std::string>{"open", "login", "logout", "close"}));
  EXPECT_EQ(events.Of("Desk"), (std::vector<std::string>{"open", "connect", "disconnect", "close"}));
  const std::vector<TCVNLogEvent> log = test::ReadEventLog(Folder.Path("config"));
  // FindEvent gives an index into the log, or -1. Only start and job need a check against 0: a
  // missing connect would be -1 and fail start < connect, and the same holds down the chain to
  // stop.
  const int32_t start = test::FindEvent(log, fcStartServer, lcInformation, firstRun);
  const int32_t job = test::FindEvent(log, fcExecuteJob, lcInformation, firstRun);
  const int32_t connect = test::FindEvent(log, fcConnectSession, lcInformation, firstRun);
  const int32_t disconnect = test::FindEvent(log, fcDisconnectSession, lcInformation, firstRun);
  const int32_t stop = test::FindEvent(log, fcStopServer, lcInformation, firstRun);
  ASSERT_GE(start, 0);
  ASSERT_GE(job, 0);
  EXPECT_LT(start, connect);
  EXPECT_LT(connect, disconnect);
  EXPECT_LT(disconnect, stop);
  // The job is compared with the stop only; its place relative to event 305 is left open.
  EXPECT_LT(job, stop);
  EXPECT_EQ(log[size_t(start)].SessionName, u"LogManager");
  EXPECT_EQ(log[size_t(stop)].SessionName, u"LogManager");
  // Searching on from the entry after the start and finding none proves that the second run logged
  // a single start.
  EXPECT_EQ(test::FindEvent(log, fcStartServer, lcInformation, size_t(start) + 1), -1);
  EXPECT_EQ(test::FindEvent(log, fcStartServer, lcError, firstRun), -1);
  EXPECT_EQ(test::FindEvent(log, fcStopServer, lcError, firstRun), -1);

  // Stopped, it starts again.
  Server.Open();
  EXPECT_GT(Server.ListeningPort(), 0);
  Server.Close();
}

TEST_F(ServerManagerThreads, PortInUseFailsWith505AndLeavesNothingOpen) {
  // The listener keeps its port taken until the test ends, so the server's bind has to fail.
  test::TFullListener listener;
  Server.SetPort(listener.Port());
  try {
    Server.Open();
    FAIL() << "the server started on a port in use";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 505);
    // rfind with position 0 can match only at the start, which makes it a prefix test. The text
    // after the prefix depends on the system's socket error.
    EXPECT_EQ(error.ErrorMsg().rfind(u"The Corvane server cannot be started (Socket error: ", 0), 0u);
    EXPECT_NE(error.ErrorMsg().find(u"'bind'"), std::u16string::npos);
    const std::vector<TCVNLogEvent> log = test::ReadEventLog(Folder.Path("config"));
    ASSERT_FALSE(log.empty());
    // The failed start must be the last entry of the log, with the same text that the caller
    // catches.
    EXPECT_EQ(log.back().FunctionCode, fcStartServer);
    EXPECT_EQ(log.back().Category, lcError);
    EXPECT_EQ(log.back().ErrorCode, 505);
    EXPECT_EQ(log.back().Description, error.ErrorMsg());
  }
  // From here on the state must match that of a server that was never opened, although the start
  // had gone some way before it failed.
  EXPECT_FALSE(Server.Opened());
  EXPECT_FALSE(Server.ServerSocket().Opened());
  EXPECT_EQ(Server.UpTime(), -1);
  EXPECT_EQ(Server.LogSessionManager(), nullptr);
  EXPECT_EQ(Server.JobSessionManager(), nullptr);
  EXPECT_EQ(Server.TCVNEngineManager::SessionCount(), 0);
  EXPECT_EQ(Server.JobThreadCount(), 0);
  EXPECT_EQ(Server.ServerSocket().SocketWrapper().IdleThreads(), 0);
  EXPECT_EQ(Server.ServerSocket().SocketWrapper().ActiveThreads(), 0);
  EXPECT_EQ(Server.OSFileManager().NumFiles(), 0);
  EXPECT_EQ(Server.MemoryFileManager().NumFiles(), 0);
  EXPECT_EQ(Server.MemoryDatabaseFileManager().NumFiles(), 0);
  EXPECT_TRUE(Server.TempFolder().empty());
}

// A clock the test sets.
class TTestClock : public TCVNClock {
 public:
  TTestClock() : FNow(cvn::Clock().Now(false)) {}
  // Both values of the argument give the same time. The value is atomic because server threads may
  // read it while the test moves it on.
  int64_t Now(bool) const override { return FNow.load(); }
  void Advance(int64_t milliseconds) { FNow += milliseconds; }

 private:
  std::atomic<int64_t> FNow;
};

TEST_F(ServerManagerThreads, UpTimeCountsWholeSecondsWhileListening) {
  TTestClock clock;
  // The clock is set before Open, so the start time and the later readings come from the same
  // source.
  Server.SetClock(&clock);
  EXPECT_EQ(Server.UpTime(), -1);
  Server.Open();
  EXPECT_EQ(Server.UpTime(), 0);
  // 4999 ms is still 4 whole seconds; one more millisecond makes 5000 and the up time turns to 5.
  // Rounding to the nearest second would fail the first check.
  clock.Advance(4999);
  EXPECT_EQ(Server.UpTime(), 4);
  clock.Advance(1);
  EXPECT_EQ(Server.UpTime(), 5);
  Server.Close();
  EXPECT_EQ(Server.UpTime(), -1);
}

}  // namespace
}  // namespace cvn
