#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/cache/cvnfilebuffer.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

// A buffered manager with the flush timer's settings a test chooses.
class TTimedManager : public TCVNBufferedOSFileManager {
 public:
  TTimedManager(int32_t flushInterval, int32_t flushAge) : FInterval(flushInterval), FAge(flushAge) {}
  int32_t GetFileBufferFlushAge(std::u16string_view /*fileName*/) override { return FAge; }

 protected:
  int32_t GetFlushInterval() override { return FInterval; }

 private:
  int32_t FInterval;
  int32_t FAge;
};

TEST(BufferedOSFileThreads, BlocksReachTheDiskOnFlushAndAtTheLastClose) {
  test::TTempFolder folder;
  TCVNBufferedOSFileManager manager;
  manager.Initialize();
  EXPECT_TRUE(manager.FlushTimerRunning());
  const std::string path = folder.NativePath("guests.CVNTbl");
  {
    auto stream = manager.CreateStream(folder.Path("guests.CVNTbl"), {foLockable});
    EXPECT_EQ(stream->Write("reservation", 11), 11);
    EXPECT_EQ(stream->Size(), 11);
    EXPECT_EQ(test::ReadWholeFile(path), "");  // still cached
    stream->Flush();                           // what a commit calls
    EXPECT_EQ(test::ReadWholeFile(path), "reservation");
    stream->SetPosition(0);
    EXPECT_EQ(stream->Write("R", 1), 1);
  }
  EXPECT_EQ(test::ReadWholeFile(path), "Reservation");

  // The file stays open while unused: its cached blocks are still there.
  auto stream = manager.OpenStream(folder.Path("guests.CVNTbl"), {foLockable});
  TCVNIOStatistics before, after;
  stream->FileObject().GetIOStatistics(before);
  char buffer[11];
  EXPECT_EQ(stream->Read(buffer, 11), 11);
  stream->FileObject().GetIOStatistics(after);
  EXPECT_EQ(after.Misses, before.Misses);
  EXPECT_EQ(after.Hits, before.Hits + 1);
  // A write that would end past the largest 64-bit position is refused.
  EXPECT_EQ(stream->FileObject().Write(std::numeric_limits<int64_t>::max() - 2, 4, "over"), -1);
  stream.reset();
  manager.Reset();
  EXPECT_FALSE(manager.FlushTimerRunning());
  EXPECT_EQ(manager.NumFiles(), 0);
}

// The timer writes a file's blocks once its last flush is flushAge seconds
// old, the age rounded to whole seconds with halves to the even number.
TEST(BufferedOSFlushTimerThreads, WritesFilesWhoseLastFlushIsOldEnough) {
  test::TTempFolder folder;
  TTimedManager manager(60, 120);
  manager.Initialize();
  const std::string path = folder.NativePath("rooms.CVNTbl");
  auto stream = manager.CreateStream(folder.Path("rooms.CVNTbl"), {});
  constexpr int64_t kLastFlush = int64_t{739000} * 86400000;
  const struct {
    int64_t elapsed;  // ms since the last flush
    bool flushed;
  } ticks[] = {
      {60000, false},  // the first tick after a flush
      {118500, false}, {119499, false}, {119500, true}, {120000, true}, {120500, true}, {3600000, true},
  };
  char size = 0;
  for (const auto& tick : ticks) {
    stream->FileObject().SetFileFlushed(kLastFlush);
    ++size;
    stream->SetPosition(size - 1);
    ASSERT_EQ(stream->Write("x", 1), 1);
    {
      TCVNFixedClock clock(kLastFlush + tick.elapsed);
      TCVNClockOverride now(clock);
      manager.FlushFiles(true);
    }
    EXPECT_EQ(test::ReadWholeFile(path).size() == static_cast<size_t>(size), tick.flushed) << tick.elapsed;
    stream->Flush();
  }
}

TEST(BufferedOSFlushTimerThreads, TheTimerThreadFlushesWhileSessionsWrite) {
  test::TTempFolder folder;
  TTimedManager manager(1, 0);  // every second, every file
  manager.Initialize();
  auto stream = manager.CreateStream(folder.Path("log.CVNTbl"), {});
  TCVNIOStatistics statistics;
  const uint32_t start = TCVNEnvironment::TickCount();
  int32_t written = 0;
  do {
    // A session keeps writing while the timer thread writes the blocks back.
    for (int i = 0; i < 64; ++i, ++written) ASSERT_EQ(stream->Write("entry", 5), 5);
    stream->FileObject().GetIOStatistics(statistics);
    TCVNEnvironment::Sleep(5);
  } while (statistics.Flushes == 0 &&
           TCVNEnvironment::CalcElapsedTime(start, TCVNEnvironment::TickCount()) < 20000);
  EXPECT_GT(statistics.Flushes, 0);
  stream->Flush();
  EXPECT_EQ(test::ReadWholeFile(folder.NativePath("log.CVNTbl")).size(), static_cast<size_t>(written) * 5);
}

}  // namespace
}  // namespace cvn
