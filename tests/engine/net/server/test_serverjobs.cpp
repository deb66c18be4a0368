// The job scan and the job threads: which jobs a scan starts (enabled, of
// the run category, neither running nor failed to prepare, due; none while
// RunJobs is off), a running job not started twice, a job that failed to
// prepare not started again, and a job that hangs, which the stop waits for
// only a bounded time and the engine's files outlive.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnservermgr.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/support_net.h"

namespace cvn {
namespace {

// A server whose job starts can be recorded instead of run, and whose job
// runs can be held until the test lets them go.
class TJobServer : public TCVNServerEngineManager {
 public:
  ~TJobServer() override {
    Release();
    try {
      Close();
    } catch (...) {
    }
    WaitForJobThreads();  // the runs use this object's members
  }

  bool RecordStarts = false;
  std::vector<std::u16string> Started;

  // Runs wait at their start until released.
  void Hold() {
    std::lock_guard<std::mutex> guard(FLock);
    FHeld = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FHeld = false;
    }
    FChanged.notify_all();
  }
  // Waits until Count runs have begun.
  bool WaitForRuns(int32_t count) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FRuns >= count; });
  }
  int32_t Runs(std::u16string_view jobName) {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int32_t>(std::count(FRunNames.begin(), FRunNames.end(), jobName));
  }

 protected:
  void StartJobThread(TCVNJob& job) override {
    if (RecordStarts)
      Started.push_back(job.Name());
    else
      TCVNServerEngineManager::StartJobThread(job);
  }
  bool RunJob(TCVNServerJobSessionManager& session, std::u16string_view jobName) override {
    {
      std::unique_lock<std::mutex> lock(FLock);
      ++FRuns;
      FRunNames.emplace_back(jobName);
      FChanged.notify_all();
      FChanged.wait(lock, [this] { return !FHeld; });
    }
    return TCVNServerEngineManager::RunJob(session, jobName);
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FHeld = false;
  int32_t FRuns = 0;
  std::vector<std::u16string> FRunNames;
};

class ServerJobsThreads : public ::testing::Test {
 protected:
  ServerJobsThreads() {
    test::ConfigureTestServer(Server, Folder);
    Server.Open();
  }
  // The job of the job-scan session's configuration.
  TCVNJob& ScanJob(std::u16string_view name) {
    return static_cast<TCVNJob&>(*Server.JobSessionManager()->Config().Jobs().FindByName(name, true));
  }
  void AddJobs(const std::vector<std::u16string>& names, int32_t runType,
               std::u16string_view body = u"BEGIN DECLARE n INTEGER; SET n = 1; END") {
    std::unique_ptr<TCVNMixedSessionManager> administrator = test::OpenAdministrator(Server);
    if (administrator->Config().Users().FindByName(u"Clerk", false) == nullptr)
      test::CreateJobUser(*administrator);
    for (const std::u16string& name : names) test::AddJob(*administrator, name, body, runType);
  }

  test::TServerFolder Folder;
  TJobServer Server;
};

TEST_F(ServerJobsThreads, ScanStartsTheJobsThatQualify) {
  Server.RecordStarts = true;
  AddJobs({u"Plain", u"Night", u"Day", u"Disabled", u"Busy", u"Broken"}, jrOnce);
  AddJobs({u"Startup"}, jrAtServerStart);
  {
    std::unique_ptr<TCVNMixedSessionManager> administrator = test::OpenAdministrator(Server);
    TCVNConfigManager& manager = administrator->Configuration().ConfigManager();
    manager.BeginUpdate();
    static_cast<TCVNJob&>(*administrator->Config().Jobs().FindByName(u"Night", true))
        .SetRunCategory(u"night");
    manager.EndUpdate();
  }
  Server.ScheduleJobs(false);  // RunJobs is off: reads the new jobs, starts nothing
  ASSERT_TRUE(Server.Started.empty());
  ScanJob(u"Disabled").SetEnabled(false);
  ScanJob(u"Busy").SetInProgress(true);
  ScanJob(u"Broken").SetPrepareError(true);

  struct TCase {
    bool runJobs;
    std::u16string category;
    bool isStartup;
    std::vector<std::u16string> started;
  } const cases[] = {
      {true, u"", false, {u"Plain", u"Night", u"Day"}},
      {true, u"NIGHT", false, {u"Night"}},
      {true, u"Weekend", false, {}},
      {true, u"", true, {u"Startup"}},
      {true, u"night", true, {}},
      {false, u"", false, {}},
      {false, u"", true, {}},
  };
  for (const TCase& each : cases) {
    Server.SetRunJobs(each.runJobs);
    Server.SetJobRunCategory(each.category);
    Server.Started.clear();
    Server.ScheduleJobs(each.isStartup);
    EXPECT_EQ(Server.Started, each.started)
        << each.runJobs << " '" << Utf16ToUtf8(each.category) << "' " << each.isStartup;
  }
}

TEST_F(ServerJobsThreads, RunningJobIsNotStartedTwiceAndFailedPreparationStops) {
  Server.SetRunJobs(true);
  AddJobs({u"Audit"}, jrOnce);
  AddJobs({u"Broken"}, jrOnce, u"BEGIN SET ; END");
  Server.Hold();
  Server.ScheduleJobs(false);
  ASSERT_TRUE(Server.WaitForRuns(2));
  Server.ScheduleJobs(false);  // both still running
  EXPECT_EQ(Server.JobThreadCount(), 2);
  EXPECT_TRUE(ScanJob(u"Audit").InProgress());
  Server.Release();
  EXPECT_TRUE(Server.WaitForJobs());
  EXPECT_EQ(Server.JobThreadCount(), 0);
  EXPECT_FALSE(ScanJob(u"Audit").InProgress());
  EXPECT_FALSE(ScanJob(u"Audit").PrepareError());
  EXPECT_TRUE(ScanJob(u"Broken").PrepareError());
  EXPECT_FALSE(ScanJob(u"Broken").InProgress());
  // Audit ran once and is not due again; Broken is not tried again.
  Server.ScheduleJobs(false);
  EXPECT_TRUE(Server.WaitForJobs());
  EXPECT_EQ(Server.Runs(u"Audit"), 1);
  EXPECT_EQ(Server.Runs(u"Broken"), 1);
  EXPECT_GT(ScanJob(u"Audit").LastRun(), 0);
}

TEST_F(ServerJobsThreads, HungJobDoesNotHangTheStop) {
  AddJobs({u"Hung"}, jrAtServerStart);
  Server.Close();
  test::TSessionEvents events(Server);
  Server.SetRunJobs(true);
  Server.SetJobWaitTimeoutMs(50);
  Server.Hold();
  Server.Open();
  ASSERT_TRUE(Server.WaitForRuns(1));
  Server.Close();  // returns although the job still runs
  EXPECT_FALSE(Server.Opened());
  EXPECT_FALSE(Server.ServerSocket().Opened());
  EXPECT_EQ(Server.JobThreadCount(), 1);
  // The job keeps its session and the engine's files until it ends: the
  // engine does not start again before.
  try {
    Server.Open();
    ADD_FAILURE() << "started while a job of the last run runs";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 505);
  }
  EXPECT_FALSE(Server.Opened());
  Server.Release();
  Server.WaitForJobThreads();
  EXPECT_EQ(Server.JobThreadCount(), 0);
  EXPECT_EQ(events.Of("Hung"), (std::vector<std::string>{"open", "login", "logout", "close"}));
  EXPECT_EQ(Server.OSFileManager().NumFiles(), 0);
  const std::vector<TCVNLogEvent> log = test::ReadEventLog(Folder.Path("config"));
  const int32_t warning = test::FindEvent(log, fcStopServer, lcWarning);
  ASSERT_GE(warning, 0);
  EXPECT_EQ(log[size_t(warning)].Description, u"The job Hung is still running");
  EXPECT_GE(test::FindEvent(log, fcStopServer, lcInformation, size_t(warning) + 1), 0);
  EXPECT_GE(test::FindEvent(log, fcExecuteJob, lcInformation), 0);  // the run went on to its end

  Server.SetJobWaitTimeoutMs(20000);
  Server.Open();  // runs Hung again, and the stop waits for it
  EXPECT_TRUE(Server.Opened());
  Server.Close();
  EXPECT_EQ(Server.Runs(u"Hung"), 2);
  Server.SetOnSessionManagerEvent(nullptr);  // the recorder goes first
}

}  // namespace
}  // namespace cvn
