/*
 * Exercises the engine manager on its own: the time stamps it hands out, its temporary folder, the
 * log of slow statements, opening and closing, the session table and the modes of the folders and
 * files it creates. The session tests fill the table with stub sessions that register themselves
 * with the engine on construction, then lock, find and walk them through the engine's calls.
 * Sessions are made with a plain new and stay with the engine, and their handles follow the order
 * of creation, so the expected numbers depend on that order. Two tests start threads, to check
 * unique stamps and a walk that waits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

using TClock = std::chrono::steady_clock;

// A session in the table, with nothing behind the session interface.
class TStubSession : public TCVNEngineSessionManager {
 public:
  using TCVNEngineSessionManager::TCVNEngineSessionManager;
  int32_t GetCharacterSet() const override { return 1; }
  std::u16string GetCurrentUserName() const override { return {}; }
  uint32_t GetTickCount() const override { return 0; }
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFF to 1 gives 2.
  uint32_t CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) const override {
    return endTicks - beginTicks;
  }
  std::u16string GetCollationName(int32_t) const override { return {}; }
  void Login(std::u16string_view, std::u16string_view) override {}
  void Logout() override {}
  TCVNDatabaseManager* OpenDatabase(std::u16string_view, int32_t) override { return nullptr; }
  TCVNStoreManager* OpenStore(std::u16string_view, int32_t, bool) override { return nullptr; }
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

// A session that walks visit, counting its cancel requests.
class TWalkedSession : public TStubSession {
 public:
  TWalkedSession(TCVNEngineManager& engineManagerToUse, bool acquireLock, bool walked = true)
      : TStubSession(engineManagerToUse, acquireLock), Walked(walked) {
    // Called in this constructor's body, where Walked is already set and virtual calls reach the
    // overrides of this class. From a base constructor they would not.
    EnterWalks();
  }
  // Undoes EnterWalks while the members and overrides of this class still exist.
  ~TWalkedSession() override { LeaveWalks(); }
  bool InSessionManagerLoop() const override { return Walked; }
  void CancelProgress() override { ++Cancels; }
  const bool Walked;
  // Atomic, so that a cancel request may come from a different thread than the one reading the
  // count.
  std::atomic<int32_t> Cancels{0};
};

// Runs the action and turns an ECVNException into its error code. 0 means that nothing was thrown;
// an exception of another type passes through and fails the test.
int32_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

// With the clock held still, each stamp can only come from adding one to the last. SetTimeStamp
// moves that last value forwards: after 5000000 the next stamp is 5000001, and the attempt to go
// back to 10 changes nothing.
TEST(TEngineManager, TimeStampsStandStillClockStillIncrease) {
  const TCVNFixedClock clock(1000000, 2000000);
  const TCVNClockOverride fixed(clock);
  TCVNEngineManager engine;
  EXPECT_EQ(engine.GetNextTimeStamp(), 2000001);  // the construction took 2000000
  EXPECT_EQ(engine.GetNextTimeStamp(), 2000002);
  engine.SetTimeStamp(5000000);
  engine.SetTimeStamp(10);  // earlier: kept
  EXPECT_EQ(engine.GetNextTimeStamp(), 5000001);
}

TEST(TEngineManagerThreads, TimeStampsStrictlyIncreaseAcrossThreads) {
  TCVNEngineManager engine;
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  // Sized before the threads start, so each thread appends to its own inner vector and the test
  // needs no lock of its own.
  std::vector<std::vector<int64_t>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) stamps[t].push_back(engine.GetNextTimeStamp());
    });
  for (auto& thread : threads) thread.join();
  std::vector<int64_t> all;
  for (const auto& list : stamps) {
    // is_sorted accepts equal neighbours, so the adjacent_find below is needed to prove that the
    // stamps strictly increase within a thread.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    all.insert(all.end(), list.begin(), list.end());
  }
  // Sorting the 16000 stamps of all threads brings equal values together, where adjacent_find can
  // see them.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // no value twice
}

TEST(TEngineManager, OpenMakesAPrivateTemporaryFolderThatCloseRemoves) {
  TTempFolder folder;
  TCVNEngineManager engine;
  engine.Settings().SetTempTablesPath(folder.Path());
  EXPECT_TRUE(engine.TempFolder().empty());
  engine.Open();
  // Copied before Close, which empties TempFolder, so that the path can still be checked
  // afterwards.
  const std::string path = Utf16ToUtf8(engine.TempFolder());
  // rfind with position 0 tests for a prefix: the folder lies directly under the configured path
  // and its name starts with "cvn-".
  ASSERT_EQ(path.rfind(folder.NativePath("cvn-"), 0), 0u) << path;
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: full access for the
  // owner, none for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  engine.Close();
  EXPECT_NE(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(engine.TempFolder().empty());
}

TEST(TEngineManager, LoggedStatementsKeepTheSlowest) {
  TCVNLoggedStatements list(128);
  // 7919 and 129 share no factor, so the remainder takes each value from 0 to 128 once, in mixed
  // order: 30000, 30050, 30100, 30021 and so on. The list therefore has to sort by itself, and 129
  // entries for 128 places push out exactly one.
  for (uint32_t i = 0; i < 129; ++i)
    list.Add(u"u", u"p", 1, 30000 + (i * 7919) % 129, u"SELECT " + IntToStr16(i), u"db", u"", u"s", 1);
  ASSERT_EQ(list.Count(), 128);
  for (int32_t i = 1; i < list.Count(); ++i)
    EXPECT_GE(list.Statements(i - 1).ExecutionTime, list.Statements(i).ExecutionTime);
  EXPECT_EQ(list.Statements(0).ExecutionTime, 30128u);
  EXPECT_EQ(list.Statements(127).ExecutionTime, 30001u);  // the fastest, 30000, is gone
  // A new statement always enters, pushing out the fastest.
  list.Add(u"u", u"p", 1, 100, u"SELECT quick", u"db", u"", u"s", 1);
  // The newcomer takes the last place although it is the fastest of all. It displaced 30001, so
  // 30002 now stands just before it.
  EXPECT_EQ(list.Statements(127).SQL, u"SELECT quick");
  EXPECT_EQ(list.Statements(126).ExecutionTime, 30002u);
  // Equally slow statements keep their order of arrival.
  TCVNLoggedStatements ties(3);
  for (const char16_t* sql : {u"A", u"B", u"C"}) ties.Add(u"", u"", 0, 500, sql, u"", u"", u"", 0);
  EXPECT_EQ(ties.Statements(0).SQL + ties.Statements(1).SQL + ties.Statements(2).SQL, u"ABC");
  ties.Clear(0);
  EXPECT_EQ(ties.Count(), 0);
}

TEST(TEngineManager, LoggedStatementsNeverHoldAPassword) {
  const struct {
    std::u16string_view Sql;
    std::u16string_view Kept;
  } cases[] = {
      {u"CREATE USER \"Ann\" PASSWORD 'tiger' DESCRIPTION 'x'",
       u"CREATE USER \"Ann\" PASSWORD '***' DESCRIPTION 'x'"},
      {u"alter user Ann password 'it''s' ", u"alter user Ann password '***' "},
      {u"CREATE STORE S AS REMOTE ADDRESS '1.2.3.4' USER NAME 'x' PASSWORD 'p1' ENCRYPTION PASSWORD 'p2'",
       u"CREATE STORE S AS REMOTE ADDRESS '1.2.3.4' USER NAME 'x' PASSWORD '***' ENCRYPTION PASSWORD '***'"},
      {u"ALTER USER A PASSWORD Trim(' secret ')", u"ALTER USER A PASSWORD '***'"},
      {u"SELECT 'PASSWORD ''x''' FROM T", u"SELECT 'PASSWORD ''x''' FROM T"},  // inside a literal
      {u"ALTER USER A PASSWORD 'unterminated", u"'***'"},
  };
  TCVNLoggedStatements list(10);
  for (const auto& item : cases) {
    // Keywords match in either case, a doubled quote does not end the password, and an expression
    // such as Trim(...) is replaced whole. A statement whose literal never closes keeps none of
    // its text.
    EXPECT_EQ(RedactPasswords(item.Sql), item.Kept);
    // The raw text goes in here, so the loop below shows that the list redacts on its own, without
    // relying on its callers.
    list.Add(u"", u"", 0, 1, item.Sql, u"", u"", u"", 0);
  }
  list.BeginRead();
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.Statements(i).SQL.find(u"tiger"), std::u16string::npos);
    EXPECT_EQ(list.Statements(i).SQL.find(u"secret"), std::u16string::npos);
  }
  list.EndRead();
}

TEST(TEngineManager, OpenAndCloseAreCounted) {
  TCVNEngineManager engine;
  EXPECT_FALSE(engine.Opened());
  // A close without an open must not count. If it took the counter below zero, the Open that
  // follows would not leave the engine opened.
  engine.Close();
  engine.Open();
  EXPECT_TRUE(engine.Opened());
  EXPECT_TRUE(engine.OSFileManager().Initialized());
  EXPECT_FALSE(engine.OSFileManager().ExclusiveFileAccess());
  EXPECT_FALSE(engine.BufferedOSFileManager().Initialized());
  EXPECT_EQ(&engine.GetConfigFileManager(false), &engine.OSFileManager());
  EXPECT_EQ(&engine.GetConfigFileManager(true), &engine.MemoryFileManager());
  // Not deleted here: the engine frees the session when it closes.
  new TWalkedSession(engine, false);
  EXPECT_EQ(engine.SessionCount(), 1);
  engine.Close();
  EXPECT_FALSE(engine.Opened());
  EXPECT_EQ(engine.SessionCount(), 0);  // freed with the engine's close
}

// An engine whose open fails after the file managers were initialised.
class TFailingEngine : public TCVNEngineManager {
 protected:
  // Runs the complete base open first and only then throws, so Open has finished work to undo.
  void OpenEngine() override {
    TCVNEngineManager::OpenEngine();
    throw ECVNException(CVN_ERROR_OPEN, u"no");
  }
};

TEST(TEngineManager, FailingOpenLeavesTheEngineClosed) {
  TFailingEngine engine;
  EXPECT_EQ(ErrorCodeOf([&] { engine.Open(); }), CVN_ERROR_OPEN);
  EXPECT_FALSE(engine.Opened());
  engine.Settings().SetConfigName(u"Other");  // closed: settings may change
}

TEST(TEngineManager, SessionTableHas4098Handles) {
  TCVNEngineManager engine;
  std::vector<TWalkedSession*> sessions;
  for (int32_t i = 0; i < CVN_MAX_SESSION_HANDLES; ++i) sessions.push_back(new TWalkedSession(engine, false));
  EXPECT_EQ(sessions.front()->Handle(), 1);
  EXPECT_EQ(sessions.back()->Handle(), 4098);
  // The constructor itself throws when no handle is left, so no session object comes into being.
  EXPECT_NE(ErrorCodeOf([&] { new TWalkedSession(engine, false); }), 0);  // full
  // Handles start at 1, so index 9 holds handle 10.
  delete sessions[9];
  EXPECT_FALSE(engine.SessionManagerExists(10));
  auto* again = new TWalkedSession(engine, false);
  EXPECT_EQ(again->Handle(), 10);  // the lowest free handle
  EXPECT_EQ(engine.SessionCount(), CVN_MAX_SESSION_HANDLES);
}

TEST(TEngineManager, BusySessionRaises506) {
  TCVNEngineManager engine;
  auto* session = new TWalkedSession(engine, true);  // entry locked at once
  session->SetProcessName(u"FrontDesk");
  session->SetName(u"Desk1");
  TClock::time_point start = TClock::now();
  // The lock is not re-entrant: even the thread that holds it is refused. TryLock reports this by
  // returning false, Lock by raising.
  EXPECT_FALSE(session->TryLock(20));
  try {
    session->Lock(50);
    FAIL() << "a locked session was locked again";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_LOCK_SESSION_MANAGER);
    EXPECT_TRUE(error.Message().ends_with(u"Cannot lock the session manager (ID: 1)"));
  }
  TCVNEngineSessionManager* found = nullptr;
  start = TClock::now();
  EXPECT_EQ(ErrorCodeOf([&] {
              engine.FindSessionManager(1, found, 0, u"Desk1", u"FrontDesk", u"", true, 100, true);
            }),
            CVN_ERROR_LOCK_SESSION_MANAGER);
  // The search has to use up its whole wait of 100 ms before it gives up.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count(), 100);
  EXPECT_GT(session->Cancels.load(), 0);  // asked to stop what it was doing
  const int32_t cancels = session->Cancels.load();
  EXPECT_EQ(ErrorCodeOf([&] { engine.FindSessionManager(1, found, 0, u"", u"Other", u"", true, 0, true); }),
            CVN_ERROR_LOCK_SESSION_MANAGER);
  EXPECT_EQ(session->Cancels.load(), cancels);  // another caller's request cancels nothing
  session->Unlock();
  // Found and locked for its own caller only.
  EXPECT_FALSE(engine.FindSessionManager(1, found, 0, u"Desk1", u"Other", u"", false, 0, true));
  // Session and process names are compared without regard to case. On success the session comes
  // back locked, which the failing TryLock below proves, so the caller has to unlock it.
  EXPECT_TRUE(engine.FindSessionManager(1, found, 0, u"desk1", u"frontdesk", u"", false, 0, true));
  EXPECT_EQ(found, session);
  EXPECT_FALSE(session->TryLock(0));
  session->Unlock();
  // No session has handle 2. The call also resets the pointer, which still held the session found
  // before.
  EXPECT_FALSE(engine.FindSessionManager(2, found, 0, u"", u"", u"", false, 0, true));
  EXPECT_EQ(found, nullptr);
}

TEST(TEngineManagerThreads, WalksSkipOthersLeaveTheLockWhileWaiting) {
  TCVNEngineManager engine;
  auto* own = new TWalkedSession(engine, true);
  auto* hidden = new TWalkedSession(engine, false, false);
  auto* busy = new TWalkedSession(engine, true);
  auto* idle = new TWalkedSession(engine, false);
  // The busy session is released by another thread while the walk waits;
  // that thread also adds a session, which needs the engine's write lock.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Done before the unlock on purpose. If the walk kept the engine's lock while waiting, this
    // thread would block here, the busy session would never be released and the walk would time
    // out.
    new TWalkedSession(engine, false);
    busy->Unlock();
  });
  std::vector<int32_t> visited;
  engine.BeginSessionManagerLoop();
  int32_t handle = 0;
  TCVNEngineSessionManager* session = nullptr;
  // The walker's own session is already locked, so its handle is passed along and the walk returns
  // it without locking it again. The other sessions arrive locked, hence the unlock in the loop
  // for all but this one.
  while (engine.NextSessionManager(handle, session, 5000, true, own->Handle())) {
    visited.push_back(session->Handle());
    if (session != own) session->Unlock();
  }
  engine.EndSessionManagerLoop();
  other.join();
  // Handle 2 is missing because that session answers false to InSessionManagerLoop. Handle 5 was
  // added during the walk and is still reached.
  EXPECT_EQ(visited, (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(hidden->Handle(), 2);
  EXPECT_EQ(idle->Handle(), 4);
  // A session that stays busy ends the walk with 506.
  busy->Lock(0);
  engine.BeginSessionManagerLoop();
  // Resumes after handle 1: the hidden session 2 is skipped and the busy session 3 uses up the 30
  // ms.
  handle = 1;
  EXPECT_EQ(ErrorCodeOf([&] { engine.NextSessionManager(handle, session, 30, true, own->Handle()); }),
            CVN_ERROR_LOCK_SESSION_MANAGER);
  engine.EndSessionManagerLoop();
}

TEST(TEngineManager, FoldersArePrivateAndFilesOwnerOnly) {
  TTempFolder root;
  TCVNEngineManager engine;
  engine.Open();
  TCVNFileManager& files = engine.GetConfigFileManager(false);
  const std::u16string folder = root.Path("data/hotel");
  // Creates both levels, "data" and "hotel". The modes of both are checked, since the parent could
  // otherwise be left open to other users.
  ASSERT_TRUE(files.CreatePath(folder));
  files.CreateStream(folder + u"/CVNConfig.CVNLog", {});
  struct stat facts {};
  ASSERT_EQ(stat(root.NativePath("data").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(root.NativePath("data/hotel").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(root.NativePath("data/hotel/CVNConfig.CVNLog").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace cvn::test
