/*
 * Exercises nested progress runs, a session's copies between stores and streams, and the stream
 * format of store file lists. The fakes override the virtual hooks of the real base classes: the
 * base code does the work and calls down into a fake, which records the call in public counters
 * and vectors or gives a scripted answer. In the session tests, bytes travel between a memory
 * stream and the vector in TFakeStore, while status texts and percentages arrive through handlers
 * set in the session's constructor. The tests build their own objects, so they share no state and
 * can run in any order. A memory stream has one position for reading and writing, so it is set
 * back to 0 before it is read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn::test {
namespace {

// A progress whose clock the test moves.
class TFakeProgress : public TCVNProgress {
 public:
  std::vector<int32_t> Reports;
  std::vector<std::u16string> Texts;
  uint32_t Clock = 1000;
  bool Answer = true;

  // Records the percentage at the moment of the report. The returned Answer is the user's reply:
  // false asks the running work to stop.
  bool DoProgress() override {
    Reports.push_back(ProgressInfo().PercentDone());
    return Answer;
  }
  void DoStatus(const std::u16string& msg) override { Texts.push_back(msg); }
  void DoLog(const std::u16string& msg) override { Texts.push_back(u"log:" + msg); }

 protected:
  uint32_t Now() const override { return Clock; }
};

// Start and Finish must pair up. Only the outermost pair reports, so two starts and two finishes
// give just 0 and 100.
TEST(ManagersProgress, NestedRunsReportOnceAtStartAndEnd) {
  TFakeProgress progress;
  progress.Finish();  // without Start: nothing
  EXPECT_TRUE(progress.Reports.empty());
  progress.Start();
  progress.Start();
  EXPECT_EQ(progress.Reports, std::vector<int32_t>{0});
  progress.Clock += 5000;
  EXPECT_TRUE(progress.CheckInterval());  // nested: no report
  progress.Finish();
  EXPECT_EQ(progress.Reports, std::vector<int32_t>{0});
  EXPECT_EQ(progress.TotalTime(), 0u);  // still running
  progress.Finish();
  EXPECT_EQ(progress.Reports, (std::vector<int32_t>{0, 100}));
  // The clock went from 1000 to 6000 between the outermost Start and Finish, hence 5000. The total
  // is set when the outermost run ends, which is why it was still 0 after the inner Finish.
  EXPECT_EQ(progress.TotalTime(), 5000u);
}

// The interval is 1000 ticks, counted inclusively: at 999 nothing is due, and one tick later the
// report goes out with the percentage set before.
TEST(ManagersProgress, IntervalAndCancel) {
  TFakeProgress progress;
  progress.Start();
  progress.ProgressInfo().SetPercentDone(10);
  progress.Clock += 999;
  EXPECT_TRUE(progress.CheckInterval());
  EXPECT_EQ(progress.Reports.size(), 1u);
  progress.Clock += 1;
  progress.Answer = false;
  EXPECT_FALSE(progress.CheckInterval());
  EXPECT_EQ(progress.Reports.back(), 10);
  progress.Clock += 10;  // the interval starts again at the last report
  // Answer is still false, but only 10 ticks have passed, so nobody is asked and the check returns
  // true. Unlike CheckStop, CheckInterval does not remember an earlier refusal. UpdateProgress
  // does not wait for the interval, so it gets the refusal at once.
  EXPECT_TRUE(progress.CheckInterval());
  EXPECT_FALSE(progress.UpdateProgress());
}

// Running SQL asks at any depth of runs (a statement of a script), and a stop
// holds until the outermost run finishes.
TEST(ManagersProgress, TheStopCheckAsksInNestedRunsAndHoldsTheStop) {
  TFakeProgress progress;
  progress.Clock += 5000;
  EXPECT_TRUE(progress.CheckStop());  // outside a run: nothing to stop
  EXPECT_TRUE(progress.Reports.empty());
  progress.Start();
  progress.Start();
  progress.Clock += 1000;
  progress.Answer = false;
  EXPECT_FALSE(progress.CheckStop());
  // One report comes from the outer Start and one from the stop check. The inner Start adds none.
  EXPECT_EQ(progress.Reports.size(), 2u);
  progress.Answer = true;
  progress.Clock += 1000;
  EXPECT_FALSE(progress.CheckStop());
  EXPECT_EQ(progress.Reports.size(), 2u);  // held, not asked again
  progress.Finish();
  // The inner Finish leaves the stop in force although Answer is true again, so a script that runs
  // nested statements cannot slip past it.
  EXPECT_FALSE(progress.CheckStop());
  progress.Finish();
  EXPECT_TRUE(progress.CheckStop());
  // The next run goes on until it is asked to stop.
  progress.Start();
  progress.Clock += 1000;
  EXPECT_TRUE(progress.CheckStop());
  progress.Finish();
}

// While the calls come faster than the clock moves, the clock is read more
// and more rarely, yet a stop is seen within a few hundred calls.
TEST(ManagersProgress, TheStopCheckReadsTheClockRarelyButSoonEnough) {
  TFakeProgress progress;
  progress.Start();
  // The clock stands still here, so no interval can elapse and no call may report, however many
  // there are.
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(progress.CheckStop());
  EXPECT_EQ(progress.Reports.size(), 1u);  // the start's
  progress.Clock += 1000;
  progress.Answer = false;
  // Counting starts at 1 so that the call that finally returns false is included. The limit of 256
  // bounds how many calls may pass between two readings of the clock.
  int calls = 1;
  while (progress.CheckStop()) ++calls;
  EXPECT_LE(calls, 256);
  progress.Finish();
}

// A progress that keeps its own record: its record serves every report.
class TCountedInfo : public TCVNProgressInfo {
 public:
  int32_t Resets = 0;
  int32_t Completions = 0;
  // The override counts and then hands on to the base, which must still do its own reset. Complete
  // works the same way.
  void Reset() override {
    ++Resets;
    TCVNProgressInfo::Reset();
  }
  void Complete() override {
    ++Completions;
    TCVNProgressInfo::Complete();
  }
};

class TOwnInfoProgress : public TFakeProgress {
 public:
  // A view of the record, not an owner: the unique_ptr returned below owns it, so Made must not be
  // used after the progress is destroyed.
  TCountedInfo* Made = nullptr;
  // A virtual call from the base constructor would not reach this override, so the record has to
  // be requested after construction. If the override were bypassed, Made would stay null.
  std::unique_ptr<TCVNProgressInfo> CreateProgressInfo() override {
    auto info = std::make_unique<TCountedInfo>();
    Made = info.get();
    return info;
  }
};

// If a new record were made for the second run, Made would point to the newer one and its counters
// would show 1 instead of 2.
TEST(ManagersProgress, AMadeRecordServesEveryRun) {
  TOwnInfoProgress progress;
  for (int run = 0; run < 2; ++run) {
    progress.Start();
    progress.Finish();
  }
  ASSERT_NE(progress.Made, nullptr);
  EXPECT_EQ(&progress.ProgressInfo(), progress.Made);
  EXPECT_EQ(progress.Made->Resets, 2);
  EXPECT_EQ(progress.Made->Completions, 2);
  EXPECT_EQ(progress.Reports, (std::vector<int32_t>{0, 100, 0, 100}));
}

// Outside a run every text passes. Inside the outermost run the flag must be true, and in a nested
// run even that is not enough. So of a, b, c and d only a and c arrive.
TEST(ManagersProgress, StatusTextsDuringRuns) {
  TFakeProgress progress;
  progress.Status(u"a", false);  // outside a run: reported
  progress.Start();
  progress.Status(u"b", false);  // not the user's: dropped
  progress.Status(u"c", true);
  progress.Start();
  progress.Status(u"d", true);  // nested: dropped
  progress.Log(u"e");           // logs always travel
  EXPECT_EQ(progress.Texts, (std::vector<std::u16string>{u"a", u"c", u"log:e"}));
}

// A store of named byte vectors.
class TFakeStore : public TCVNStoreManager {
 public:
  // The one file of this store: the names passed to the methods are ignored, so any name reads or
  // replaces these bytes.
  std::vector<uint8_t> File;
  size_t ReadPos = 0;
  // Cancels and Ends count reading and writing together, so a test that uses them should copy in
  // one direction only, or take both into account.
  int32_t ReadCalls = 0, WriteCalls = 0, Cancels = 0, Ends = 0;
  bool FailWrite = false;

  void RefreshFiles(std::u16string_view) override {}
  // Returns the file's size in bytes and rewinds, so the same file can be read again from the
  // start.
  int64_t BeginReadFile(std::u16string_view) override {
    ReadPos = 0;
    return static_cast<int64_t>(File.size());
  }
  int32_t ReadFile(TCVNStream& destStream, int32_t bytesToRead) override {
    ++ReadCalls;
    // The last piece is cut to what is left. With 150000 bytes and requests of 65536, the calls
    // return 65536, 65536 and 18928, and a further call would return 0.
    const int32_t count = static_cast<int32_t>(std::min<size_t>(bytesToRead, File.size() - ReadPos));
    destStream.Write(File.data() + ReadPos, count);
    ReadPos += static_cast<size_t>(count);
    return count;
  }
  void CancelReadFile() override { ++Cancels; }
  void EndReadFile() override { ++Ends; }
  void BeginWriteFile(std::u16string_view) override { File.clear(); }
  int32_t WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) override {
    ++WriteCalls;
    // Reports one byte fewer than asked and leaves both the stream and File untouched. The caller
    // can notice the failure only by comparing the count with its request.
    if (FailWrite) return bytesToWrite - 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(bytesToWrite));
    const int32_t count = sourceStream.Read(bytes.data(), bytesToWrite);
    // The buffer has the requested size, but only the bytes really read are appended. Otherwise a
    // short read would add zeros to the file.
    File.insert(File.end(), bytes.begin(), bytes.begin() + count);
    return count;
  }
  void CancelWriteFile() override { ++Cancels; }
  void EndWriteFile() override { ++Ends; }
  void CopyFile(std::u16string_view, std::u16string_view) override {}
  void RenameFile(std::u16string_view, std::u16string_view) override {}
  void DeleteFile(std::u16string_view) override {}
};

// A session with one store and a clock the test moves.
class TFakeSession : public TCVNSessionManager {
 public:
  TFakeStore* Store = nullptr;
  int32_t StoreOpens = 0;
  int32_t RowLockChanges = 0;
  std::vector<std::u16string> Statuses;
  std::vector<int32_t> Percents;
  bool Continue = true;

  TFakeSession() {
    auto store = std::make_unique<TFakeStore>();
    Store = store.get();
    // The unique_ptr gives up ownership here, so Store stays usable as a plain pointer for the
    // tests and must not be deleted through it.
    StoreManagers().AddObject(store.release(), false);
    SetOnStatusMessage([this](const std::u16string& msg) { Statuses.push_back(msg); });
    SetOnProgress([this](int32_t percent, bool& goOn) {
      Percents.push_back(percent);
      goOn = Continue;
    });
    // The tick count of this session stands still at 0, so a longer interval could not elapse.
    // With 0 a report is due without any time passing, which the cancelled copy test needs after
    // its first chunk.
    SetProgressInterval(0);
  }
  int32_t GetCharacterSet() const override { return 1; }
  std::u16string GetCurrentUserName() const override { return u"Admin"; }
  uint32_t GetTickCount() const override { return 0; }
  // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
  // 0x20, that is 32 ticks.
  uint32_t CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) const override {
    return endTicks - beginTicks;
  }
  void RowLockSettingsChanged() override { ++RowLockChanges; }
  std::u16string GetCollationName(int32_t) const override { return u""; }
  void Lock(uint32_t) override {}
  bool TryLock(uint32_t) override { return true; }
  void Unlock() override {}
  void Login(std::u16string_view, std::u16string_view) override {}
  void Logout() override {}
  TCVNDatabaseManager* OpenDatabase(std::u16string_view, int32_t) override { return nullptr; }
  TCVNStoreManager* OpenStore(std::u16string_view, int32_t storeLockType, bool) override {
    ++StoreOpens;
    // Really opens the fake, so that Opened() can later show whether the session closed the store
    // after a copy.
    Store->Open(storeLockType);
    return Store;
  }
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  // The cast keeps the low byte: index 37 gives 259, stored as 3. As 7 is odd, the pattern repeats
  // only after 256 bytes, so lost or shifted bytes show up in a comparison.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

// A run's start and end report to the session's handler, and to nothing
// while none is set: the run still counts, and a handler set during it hears
// its end.
TEST(ManagersSession, ProgressRunsReportOnlyToAHandler) {
  TFakeSession session;
  session.StartProgress();
  session.EndProgress();
  EXPECT_EQ(session.Percents, (std::vector<int32_t>{0, 100}));
  session.SetOnProgress(nullptr);
  EXPECT_FALSE(session.ProgressReported());
  session.StartProgress();
  EXPECT_EQ(session.Progress().UseCount(), 1);
  EXPECT_TRUE(session.CheckProgressInterval(50));
  session.SetOnProgress([&session](int32_t percent, bool&) { session.Percents.push_back(percent); });
  EXPECT_TRUE(session.ProgressReported());
  session.EndProgress();
  // The first two values are from the run before. The second run's start and its check at 50 went
  // unheard, and the new handler received just the closing 100.
  EXPECT_EQ(session.Percents, (std::vector<int32_t>{0, 100, 100}));
  EXPECT_EQ(session.Progress().UseCount(), 0);
}

TEST(ManagersSession, StoreFileCopiesBothWays) {
  // An empty file, exactly one full chunk, and two full chunks with a remainder.
  for (size_t size : {size_t{0}, size_t{65536}, size_t{150000}}) {
    TFakeSession session;
    session.Store->File = Bytes(size);
    TCVNMemoryStream target(1);
    session.SaveStoreFileToStream(u"Backups", u"a.bin", target);
    ASSERT_EQ(target.Size(), static_cast<int64_t>(size));
    EXPECT_EQ(std::vector<uint8_t>(target.Memory(), target.Memory() + size), session.Store->File);
    // Rounds up to whole chunks of 65536: 0, 1 and 3 reads for the three sizes. A file that ends
    // on a chunk border must not cause an extra empty read.
    EXPECT_EQ(session.Store->ReadCalls, static_cast<int32_t>((size + 65535) / 65536));
    EXPECT_EQ(session.Statuses.back(), u"The file a.bin in the store Backups was copied successfully");
    EXPECT_EQ(session.Statuses.front(), u"Copying the file a.bin in the store Backups...");
    EXPECT_FALSE(session.Store->Opened());  // closed again
    EXPECT_EQ(session.Percents.back(), 100);

    TFakeSession writer;
    // The copy left the position at the end of the stream, so without this the writer would find
    // nothing to read.
    target.SetPosition(0);
    writer.SaveStreamToStoreFile(u"Backups", u"b.bin", target);
    EXPECT_EQ(writer.Store->File, Bytes(size));
    EXPECT_EQ(writer.Store->Ends, 1);
  }
}

TEST(ManagersSession, CancelledCopyStopsAfterFirstChunk) {
  TFakeSession session;
  session.Store->File = Bytes(200000);
  // The handler refuses from the first report on, yet one of the four chunks is still copied: the
  // answer takes effect between chunks. A cancelled copy raises nothing, keeps the partial target
  // and still ends the read in the store.
  session.Continue = false;
  TCVNMemoryStream target(1);
  session.SaveStoreFileToStream(u"S", u"f", target);
  EXPECT_EQ(target.Size(), 65536);
  EXPECT_EQ(session.Store->Ends, 1);
  EXPECT_EQ(session.Statuses.back(), u"The copy of the file f in the store S did not complete");
}

TEST(ManagersSession, ShortWriteRaisesStoreErrorAndCancels) {
  TFakeSession session;
  session.Store->FailWrite = true;
  TCVNMemoryStream source(1);
  const auto bytes = Bytes(1000);
  source.Write(bytes.data(), 1000);
  source.SetPosition(0);
  try {
    session.SaveStreamToStoreFile(u"S", u"f", source);
    // FAIL() returns from the test, so the checks after the try block run only once the exception
    // was caught.
    FAIL();
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1306);
    EXPECT_EQ(error.ErrorMsg(), u"Error with the store S (Error writing the file f to the output stream)");
  }
  // A failed write is cancelled and not ended, yet the store is closed all the same.
  EXPECT_EQ(session.Store->Cancels, 1);
  EXPECT_EQ(session.Store->Ends, 0);
  EXPECT_FALSE(session.Store->Opened());
  EXPECT_EQ(session.Statuses.back(), u"The copy of the file f in the store S did not complete");
}

TEST(ManagersSession, SettingsEventsAndDebugNotification) {
  TFakeSession session;
  EXPECT_EQ(session.UniqueID().size(), 38u);
  EXPECT_EQ(session.RowLockRetries(), 15);
  session.SetRowLockRetries(15);
  session.SetRowLockWait(200);
  session.SetRowLockProtocol(rpOptimistic);
  // Three setters were called but two changes counted: 15 was already the number of retries, and
  // setting an equal value notifies nobody.
  EXPECT_EQ(session.RowLockChanges, 2);
  session.Open(u"proc", u"name", u"desc");
  EXPECT_TRUE(session.Opened());

  // Starts as true so that the test also fails if the handler is not called at all.
  bool statusInside = true;
  session.SetOnDebugNotification([&](int32_t line, const std::exception*, bool) {
    // Emptied first, so that anything found two lines below can only come from the message sent
    // inside the handler.
    session.Statuses.clear();
    session.StatusMessage(u"inside", false);  // events suspended: nothing arrives
    statusInside = !session.Statuses.empty();
    if (line == 2) throw ECVNException(1, u"x");
  });
  session.DebugNotification(1, nullptr, false);
  EXPECT_FALSE(statusInside);
  EXPECT_THROW(session.DebugNotification(2, nullptr, false), ECVNException);
  session.StatusMessage(u"after", false);  // events back even after the raise
  EXPECT_EQ(session.Statuses.back(), u"after");
  std::u16string user, password;
  bool goOn = true;
  EXPECT_FALSE(session.DoLogin(user, password, goOn));
}

TEST(ManagersStoreFiles, ListSavesAndLoadsEveryKind) {
  TCVNStoreFilesList list;
  TCVNStoreFile& backup = list.AddStoreFile();
  backup.Type = CVN_STOREFILE_BACKUP;
  backup.Name = u"b";
  backup.Description = u"not sent";
  backup.DatabaseName = u"Hotel";
  backup.DatabasePath = u"/d";
  // Too large for 32 bits, so a field saved or loaded at a smaller width would come back changed.
  backup.CreatedOn = 63000000000000;
  backup.CreatedBy = u"Admin";
  backup.CompressionLevel = 6;
  backup.Size = 1234;
  backup.ModifiedOn = 63000000000001;
  backup.IncludesCatalog = true;
  backup.CatalogVersion = 20500;
  backup.Tables = {u"Guests", u"Rooms"};
  TCVNStoreFile& updates = list.AddStoreFile();
  updates.Type = CVN_STOREFILE_UPDATES;
  updates.Name = u"u";
  updates.Tables = {u"Folios"};
  TCVNStoreFile& other = list.AddStoreFile();
  other.Name = u"o";
  other.Size = 99;
  TCVNStoreFile& odd = list.AddStoreFile();
  // A type without its own constant here. Its name must still survive the round trip, and being
  // last it also shows that the records before it were read to their exact length.
  odd.Type = 7;
  odd.Name = u"x";

  TCVNMemoryStream stream(1);
  list.Save(stream);
  stream.SetPosition(0);
  TCVNStoreFilesList loaded;
  // This entry must vanish: Load replaces the contents, so the count below is 4 and not 5.
  loaded.AddStoreFile();
  loaded.Load(stream);
  ASSERT_EQ(loaded.Count(), 4);
  EXPECT_EQ(stream.Available(), 0);
  const TCVNStoreFile& b = loaded.Files(0);
  // The description is not written to the stream, so it comes back empty. Assign copies it, as the
  // end of this test shows.
  EXPECT_EQ(b.Description, u"");
  EXPECT_EQ(b.DatabaseName, u"Hotel");
  EXPECT_EQ(b.CreatedOn, 63000000000000);
  EXPECT_EQ(b.CreatedBy, u"Admin");
  EXPECT_EQ(b.CompressionLevel, 6);
  EXPECT_EQ(b.ModifiedOn, 63000000000001);
  EXPECT_TRUE(b.IncludesCatalog);
  EXPECT_EQ(b.CatalogVersion, 20500);
  EXPECT_EQ(b.Tables, (std::vector<std::u16string>{u"Guests", u"Rooms"}));
  EXPECT_EQ(loaded.Files(1).Tables, std::vector<std::u16string>{u"Folios"});
  EXPECT_FALSE(loaded.Files(1).IncludesCatalog);
  EXPECT_EQ(loaded.Files(2).Size, 99);
  EXPECT_EQ(loaded.Files(3).Name, u"x");

  TCVNStoreFilesList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.Files(0).Description, u"not sent");
}

TEST(ManagersStoreFiles, CorruptCountsRaiseWithoutAllocating) {
  TCVNMemoryStream stream(1);
  // The count promises over two billion files, but the stream ends right after it. Load has to
  // reject it before reserving room, and the list stays empty and usable for the second case.
  stream.WriteInteger(0x7FFFFFFF);
  stream.SetPosition(0);
  TCVNStoreFilesList list;
  EXPECT_THROW(list.Load(stream), ECVNCorruptData);
  EXPECT_EQ(list.Count(), 0);

  // One record written by hand in the order Load reads it. The calls must follow the saved layout
  // exactly, or the bad table count would be read as some other field.
  TCVNMemoryStream tables(1);
  tables.WriteInteger(1);
  tables.WriteInteger(CVN_STOREFILE_UPDATES);
  tables.WriteString(u"u");
  tables.WriteString(u"");
  tables.WriteString(u"");
  tables.WriteLargeInt(0);
  tables.WriteString(u"");
  tables.WriteInteger(0);
  tables.WriteLargeInt(0);
  tables.WriteLargeInt(0);
  tables.WriteInteger(-5);  // NumTables
  tables.SetPosition(0);
  EXPECT_THROW(list.Load(tables), ECVNCorruptData);
  // The file's other fields were readable, but the half-loaded entry must not remain in the list.
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace cvn::test
