#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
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

TEST(BufferedOSFileThreads, AFlushWritesEachRunOfBlocksInOneWriteFromTheBlocks) {
  // The blocks of a run go to the system in one write gathered from the
  // cached blocks themselves: the file must hold every byte, the last
  // block's used bytes only, whatever the runs and the gaps between them.
  test::TTempFolder folder;
  TCVNBufferedOSFileManager manager;
  manager.Initialize();
  const std::string path = folder.NativePath("stays.CVNTbl");
  auto stream = manager.CreateStream(folder.Path("stays.CVNTbl"), {foLockable});
  const int32_t block = stream->FileObject().BufferManager()->BufferSize();
  std::string expected(static_cast<size_t>(6 * block + 100), '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 23);
  ASSERT_EQ(stream->Write(expected.data(), static_cast<int32_t>(expected.size())),
            static_cast<int32_t>(expected.size()));
  stream->Flush();
  ASSERT_EQ(test::ReadWholeFile(path), expected);
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, int32_t>> Writes;  // offset, count
    int64_t Runs;                                     // the writes the flush makes
  };
  const std::vector<TCase> cases = {
      {"a run to the file's last bytes", {{10, 1}, {int64_t{block} + 5, 1}, {6 * int64_t{block} + 99, 1}}, 2},
      {"runs with a gap between", {{0, 2 * block}, {4 * int64_t{block}, block}}, 2},
      {"one run over every block", {{0, 6 * block + 100}}, 1},
      {"a run that grows the file", {{5 * int64_t{block} + 50, 2 * block}}, 1},
  };
  char next = 'A';
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    for (const auto& [offset, count] : testCase.Writes) {
      if (expected.size() < static_cast<size_t>(offset + count))
        expected.resize(static_cast<size_t>(offset + count));
      std::fill(expected.begin() + offset, expected.begin() + offset + count, next++);
      stream->SetPosition(offset);
      ASSERT_EQ(stream->Write(expected.data() + offset, count), count);
    }
    TCVNIOStatistics before, after;
    stream->FileObject().GetIOStatistics(before);
    stream->Flush();
    stream->FileObject().GetIOStatistics(after);
    EXPECT_EQ(after.Writes - before.Writes, testCase.Runs);
    EXPECT_EQ(test::ReadWholeFile(path), expected);
  }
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

// A cache of a few small blocks, so that most reads of a file miss it.
class TSmallCacheManager : public TCVNBufferedOSFileManager {
 public:
  static constexpr int32_t kBlock = 512;
  static constexpr int32_t kCachedBlocks = 8;
  int32_t GetFileBufferBlockSize(std::u16string_view /*fileName*/) override { return kBlock; }
  int64_t GetMaximumFileBufferSize(std::u16string_view /*fileName*/) override {
    return int64_t{kBlock} * kCachedBlocks;
  }
};

// A file behind such a cache, of Blocks blocks of a repeating pattern,
// written and flushed: the last 8 blocks written stay cached, the blocks
// before them are on disk only.
struct TSmallCacheFile {
  explicit TSmallCacheFile(int32_t blocks)
      : Bytes(static_cast<size_t>(TSmallCacheManager::kBlock) * blocks, '\0') {
    Manager.Initialize();
    Stream = Manager.CreateStream(Folder.Path("rows.CVNTbl"), {});
    for (size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = static_cast<char>('a' + i % 23);
    EXPECT_EQ(File().Write(0, static_cast<int32_t>(Bytes.size()), Bytes.data()),
              static_cast<int32_t>(Bytes.size()));
    Stream->Flush();
  }
  TCVNFile& File() { return Stream->FileObject(); }

  test::TTempFolder Folder;
  TSmallCacheManager Manager;
  std::unique_ptr<TCVNFileStream> Stream;
  std::string Bytes;  // the file's bytes
};

// A miss reads the disk outside the file's section and caches what it read:
// the next read of the block is a hit, and a read across two or three blocks
// takes them at once. The read goes into memory the thread keeps for its
// misses, which the cache takes in exchange for the blocks it reuses: every
// block cached holds its own bytes, and misses after misses (the cache full,
// its blocks reused) still do.
TEST(BufferedOSFileThreads, AMissCachesTheBlocksItRead) {
  constexpr int32_t kBlock = TSmallCacheManager::kBlock;
  TSmallCacheFile small(32);  // the last blocks written stay cached; the first 24 are on disk only
  TCVNFile& file = small.File();
  const std::string& bytes = small.Bytes;
  const struct {
    int64_t offset;
    int32_t count;
    int64_t misses;  // of the first read
  } reads[] = {{kBlock * 20 + 7, 100, 1},       {kBlock * 10 - 10, 20, 1},        {kBlock * 3, kBlock * 2, 1},
               {kBlock * 5 + 1, kBlock * 2, 1}, {kBlock * 12 - 1, kBlock + 2, 1}, {kBlock * 15, 1, 1}};
  for (const auto& read : reads) {
    for (int64_t pass = 0; pass < 2; ++pass) {
      TCVNIOStatistics before, after;
      file.GetIOStatistics(before);
      std::string got(static_cast<size_t>(read.count), '\0');
      ASSERT_EQ(file.Read(read.offset, read.count, got.data()), read.count);
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(read.offset), static_cast<size_t>(read.count)));
      file.GetIOStatistics(after);
      EXPECT_EQ(after.Misses - before.Misses, pass == 0 ? read.misses : 0) << read.offset;
      EXPECT_EQ(after.Reads - before.Reads, pass == 0 ? 1 : 0) << read.offset;
      for (int32_t number = 1; number <= 32; ++number) {
        const TCVNFileBuffer* block = file.BufferManager()->CachedBuffer(number);
        if (block == nullptr) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->Data()), kBlock),
                  bytes.substr(static_cast<size_t>(number - 1) * kBlock, kBlock))
            << "block " << number << " after the read at " << read.offset;
      }
    }
  }
}

// A miss read past the section that lands on the block right after the last
// miss carries on a walk in block order: it reads on over the blocks after
// it that are on disk, whole and not cached (up to a quarter of the cache),
// as a miss inside the cache does. A walk the other way, or one that skips
// blocks, reads only what each read covers.
TEST(BufferedOSFileThreads, AWalkInBlockOrderReadsAheadPastTheSection) {
  constexpr int32_t kBlock = TSmallCacheManager::kBlock;
  constexpr int32_t kBlocks = 24;
  const struct {
    const char* name;
    int32_t first, step;
    int64_t reads;
  } walks[] = {
      // Block 1 alone, then two at a time (a quarter of the 8-block cache).
      {"forward", 1, 1, 1 + (kBlocks - 1 + 1) / 2},
      {"every other block", 1, 2, kBlocks / 2},
      {"backward", kBlocks, -1, kBlocks},
  };
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.name);
    TSmallCacheFile small(kBlocks);
    TCVNFile& file = small.File();
    const std::string& bytes = small.Bytes;
    file.BufferManager()->Reset();  // nothing cached: every first read of a block misses
    file.BufferManager()->Initialize();
    TCVNIOStatistics before, after;
    file.GetIOStatistics(before);
    for (int32_t number = walk.first; number >= 1 && number <= kBlocks; number += walk.step) {
      const int64_t offset = int64_t{number - 1} * kBlock + 30;
      std::string got(20, '\0');
      ASSERT_EQ(file.Read(offset, 20, got.data()), 20);
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(offset), 20)) << number;
    }
    file.GetIOStatistics(after);
    EXPECT_EQ(after.Reads - before.Reads, walk.reads);
  }
}

// A lone read (bytes the caller keeps itself, such as a row) with the cache
// full reads only the bytes asked for and caches nothing, so that no block
// cached is ever part of a block; a second miss on its blocks reads them whole
// and caches them. Every answer is the file's bytes, whichever way it went:
// at a block's start, at its end, across a block edge, over a block modified
// and not written yet, after a write that came between two reads.
TEST(BufferedOSFileThreads, ALoneReadTakesOnlyItsBytesUntilItsBlocksAreReadAgain) {
  constexpr int32_t kBlock = TSmallCacheManager::kBlock;
  TSmallCacheFile small(32);  // the cache full: the last 8 blocks cached, the first 24 on disk only
  TCVNFile& file = small.File();
  std::string& bytes = small.Bytes;
  TCVNFileBufferManager& cache = *file.BufferManager();
  ASSERT_EQ(cache.BufferCount(), TSmallCacheManager::kCachedBlocks);
  const auto cached = [&](int64_t offset, int32_t count) {
    int32_t blocks = 0;
    for (int64_t number = offset / kBlock + 1; number <= (offset + count - 1) / kBlock + 1; ++number)
      blocks += cache.CachedBuffer(static_cast<int32_t>(number)) != nullptr ? 1 : 0;
    return blocks;
  };
  const struct {
    const char* name;
    int64_t offset;
    int32_t count;
    bool lone;  // the first read takes only its bytes
  } reads[] = {
      // In order: each finds the cache as the reads before it left it.
      {"a block's start", kBlock * 3, 100, true},
      {"a block's end", kBlock * 7 - 100, 100, true},
      {"across a block edge", kBlock * 10 - 50, 100, true},
      {"over three blocks", kBlock * 14 - 10, kBlock + 20, true},
      {"whole blocks: nothing to save", kBlock * 19, kBlock, false},
      {"a cached block", kBlock * 19 + 5, 100, false},
      {"right after a lone read: a walk", kBlock * 16 + 40, 30, false},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    for (int32_t pass = 0; pass < 3; ++pass) {
      TCVNIOStatistics before, after;
      file.GetIOStatistics(before);
      std::string got(static_cast<size_t>(read.count), '\0');
      ASSERT_EQ(file.ReadLone(read.offset, read.count, got.data()), read.count);
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(read.offset), static_cast<size_t>(read.count)));
      file.GetIOStatistics(after);
      if (pass == 0 && read.lone) {
        EXPECT_EQ(after.BytesRead - before.BytesRead, read.count);
        EXPECT_EQ(cached(read.offset, read.count), 0);
      } else {
        // Read again (or never lone): cached whole from here on.
        EXPECT_EQ(cached(read.offset, read.count),
                  (read.offset + read.count - 1) / kBlock - read.offset / kBlock + 1);
        if (pass == 2) {
          EXPECT_EQ(after.Reads, before.Reads);
        }
      }
      for (int32_t number = 1; number <= 32; ++number) {
        const TCVNFileBuffer* block = cache.CachedBuffer(number);
        if (block == nullptr) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->Data()), kBlock),
                  bytes.substr(static_cast<size_t>(number - 1) * kBlock, kBlock))
            << "block " << number;
      }
    }
  }
  // A block modified and not written, and a write between two reads: the
  // bytes of the file as it now is.
  const struct {
    const char* name;
    int64_t offset;
    bool flushed;
  } changes[] = {{"queued", kBlock * 22 + 10, false}, {"written", kBlock * 25 + 10, true}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::string got(40, '\0');
    ASSERT_EQ(file.ReadLone(change.offset, 40, got.data()), 40);
    EXPECT_EQ(got, bytes.substr(static_cast<size_t>(change.offset), 40));
    const std::string fresh(40, '#');
    ASSERT_EQ(file.Write(change.offset, 40, fresh.data()), 40);
    bytes.replace(static_cast<size_t>(change.offset), 40, fresh);
    if (change.flushed) {
      small.Stream->Flush();
      // Other blocks read since push the written one out of the cache.
      for (int32_t number = 1; number <= 8; ++number) {
        std::string other(kBlock, '\0');
        ASSERT_EQ(file.Read(int64_t{number - 1} * kBlock, kBlock, other.data()), kBlock);
      }
    }
    std::string again(50, '\0');
    ASSERT_EQ(file.ReadLone(change.offset - 5, 50, again.data()), 50);
    EXPECT_EQ(again, bytes.substr(static_cast<size_t>(change.offset - 5), 50));
  }
}

// A cache of 8 blocks of 4 KB over lockable files, mapped for lone reads or
// not, owned by the process (opened exclusively) or shared with others.
class TMappingManager : public TCVNBufferedOSFileManager {
 public:
  static constexpr int32_t kBlock = 4096;
  TMappingManager(bool mappedReads, bool exclusive) : FMappedReads(mappedReads), FExclusive(exclusive) {}
  int32_t GetFileBufferBlockSize(std::u16string_view /*fileName*/) override { return kBlock; }
  int64_t GetMaximumFileBufferSize(std::u16string_view /*fileName*/) override { return int64_t{kBlock} * 8; }

 protected:
  bool GetMappedReads() override { return FMappedReads; }
  bool GetExclusiveFileAccess() override { return FExclusive; }

 private:
  bool FMappedReads;
  bool FExclusive;
};

// The read calls this process has made so far (the system's count).
int64_t ReadCalls() {
  const std::string io = test::ReadWholeFile("/proc/self/io");
  const size_t at = io.find("syscr: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// Lone reads of a file the process owns are copied from a mapping of it,
// without a read call; they answer as those of the same file read the
// system's way (mapping turned off) and of a shared file (never mapped), as
// the file is written, grows within the mapping and past it, is changed
// through another stream and is cut short and grown again. The hints ahead
// of them (PrefetchLone) read nothing, wherever they point.
TEST(BufferedOSFileThreads, LoneReadsFromAMappingAnswerAsTheSystemsReads) {
  test::TTempFolder folder;
  constexpr int32_t kBlock = TMappingManager::kBlock;
  struct TSide {
    const char* name;
    TMappingManager manager;
    bool mapped;  // lone reads make no read call
    std::unique_ptr<TCVNFileStream> stream;
    std::unique_ptr<TCVNFileStream> other;  // another session's stream on the file
  } sides[] = {{"mapped", {true, true}, true, nullptr, nullptr},
               {"mapping off", {false, true}, false, nullptr, nullptr},
               {"shared", {true, false}, false, nullptr, nullptr}};
  for (TSide& side : sides) {
    side.manager.Initialize();
    const std::string name = "rows" + std::to_string(&side - sides);
    side.stream = side.manager.CreateStream(folder.Path(name + ".CVNTbl"), {foLockable});
    side.other = side.manager.OpenStream(folder.Path(name + ".CVNTbl"), {foLockable});
  }
  std::string bytes;
  // Reads the first 8 blocks whole, so that the cache is full and holds
  // none of the blocks read alone next.
  const auto fill = [&](TSide& side) {
    std::string block(kBlock, '\0');
    for (int32_t number = 0; number < 8; ++number)
      ASSERT_EQ(side.stream->FileObject().Read(int64_t{number} * kBlock, kBlock, block.data()), kBlock);
  };
  // Writes Count bytes of Filler at Offset on every side (through the other
  // stream with Other) and flushes them.
  const auto write = [&](int64_t offset, int64_t count, char filler, bool other) {
    std::string part(static_cast<size_t>(count), filler);
    for (size_t i = 0; i < part.size(); i += 97)
      part[i] = static_cast<char>('A' + (offset + i) / kBlock % 26);
    if (bytes.size() < static_cast<size_t>(offset + count)) bytes.resize(static_cast<size_t>(offset + count));
    bytes.replace(static_cast<size_t>(offset), part.size(), part);
    for (TSide& side : sides) {
      TCVNFile& file = (other ? side.other : side.stream)->FileObject();
      ASSERT_EQ(file.Write(offset, static_cast<int32_t>(count), part.data()), count) << side.name;
      file.Flush(false);
      fill(side);
    }
  };
  // Cuts every side's file short (which empties its cache).
  const auto cut = [&](int64_t size) {
    bytes.resize(static_cast<size_t>(size));
    for (TSide& side : sides) {
      side.stream->FileObject().SetFileSize(size);
      fill(side);
    }
  };
  const struct {
    const char* name;
    std::function<void()> change;  // before the reads
    std::vector<std::pair<int64_t, int32_t>> reads;
  } steps[] = {
      {"a block's start, its end, across an edge",
       [&] { write(0, kBlock * 64, 'a', false); },
       {{kBlock * 12, 2400}, {kBlock * 17 - 2400, 2400}, {kBlock * 22 - 1200, 2400}}},
      {"the file's last bytes", [] {}, {{kBlock * 64 - 2400, 2400}}},
      {"grown within the mapping",
       [&] { write(kBlock * 64, kBlock * 32, 'b', false); },
       {{kBlock * 70 + 100, 2400}, {kBlock * 96 - 2400, 2400}, {kBlock * 40 + 7, 2400}}},
      {"grown past the mapping",
       [&] { write(kBlock * 96, 24 << 20, 'c', false); },
       {{kBlock * 30, 2400},
        {kBlock * 96 + (20 << 20) - 1200, 2400},
        {kBlock * 96 + (24 << 20) - 2400, 2400}}},
      {"changed through another stream",
       [&] { write(kBlock * 44 - 300, 2400, 'd', true); },
       {{kBlock * 44 - 1200, 2400}, {kBlock * 50, 2400}}},
      {"cut short", [&] { cut(kBlock * 48); }, {{kBlock * 26 + 1000, 2400}, {kBlock * 48 - 2400, 2400}}},
      {"cut short, then grown with new bytes",
       [&] {
         cut(kBlock * 20);
         write(kBlock * 20, kBlock * 40, 'e', false);
       },
       {{kBlock * 28 + 50, 2400}, {kBlock * 33 - 1200, 2400}, {kBlock * 60 - 2400, 2400}}},
  };
  // The read calls of asking for the count itself.
  const int64_t asked = ReadCalls();
  const int64_t asking = ReadCalls() - asked;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (const auto& [offset, count] : step.reads) {
      for (TSide& side : sides) {
        SCOPED_TRACE(side.name);
        TCVNFile& file = side.stream->FileObject();
        TCVNIOStatistics before, after;
        file.GetIOStatistics(before);
        const int64_t calls = ReadCalls();
        // The hint for the read, and hints for bytes before the file and
        // far past its end (past the mapping), read nothing.
        file.PrefetchLone(offset, count);
        file.PrefetchLone(-1, count);
        file.PrefetchLone(offset + (64 << 20), count);
        std::string got(static_cast<size_t>(count), '\0');
        ASSERT_EQ(file.ReadLone(offset, count, got.data()), count) << offset;
        const int64_t made = ReadCalls() - calls - asking;
        file.GetIOStatistics(after);
        EXPECT_EQ(got, bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(count))) << offset;
        // Each read here is a lone one: only its bytes are taken.
        EXPECT_EQ(after.BytesRead - before.BytesRead, count) << offset;
        EXPECT_EQ(made == 0, side.mapped) << offset << ": " << made << " read calls";
      }
    }
  }
  for (TSide& side : sides) {
    side.other.reset();
    side.stream.reset();
    side.manager.Reset();
  }
}

// Over a mapped file every lone read of bytes on disk that the cache does
// not hold is copied from the mapping, also where a file read the system's
// way has the cache take the blocks in (bytes read a second time): no read
// call, nothing cached. A walk that reads on where the last read ended reads
// a window of the blocks after it in one call, past the cache, and the
// reads it reaches are copied from there.
// Bytes of blocks the cache holds (a write not flushed yet) come from the
// cache, and a read over a cached block and one that is not goes the cached
// way. Every answer is the file's bytes, as the same reads of a shared file
// (never mapped) give them.
TEST(BufferedOSFileThreads, EveryLoneReadOfUncachedBytesOnDiskIsCopiedFromTheMappingOrAWindow) {
  test::TTempFolder folder;
  constexpr int32_t kBlock = TMappingManager::kBlock;
  constexpr int32_t kBlocks = 48;
  struct TSide {
    const char* name;
    TMappingManager manager;
    bool mapped;
    std::unique_ptr<TCVNFileStream> stream;
  } sides[] = {{"mapped", {true, true}, true, nullptr}, {"shared", {true, false}, false, nullptr}};
  std::string bytes(static_cast<size_t>(kBlock) * kBlocks, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i + i / kBlock) % 23);
  // Reads 8 blocks whole from block first on: the cache holds them alone.
  const auto fill = [&](TSide& side, int32_t first) {
    std::string block(kBlock, '\0');
    for (int32_t number = first; number < first + 8; ++number)
      ASSERT_EQ(side.stream->FileObject().Read(int64_t{number - 1} * kBlock, kBlock, block.data()), kBlock);
  };
  for (TSide& side : sides) {
    side.manager.Initialize();
    side.stream = side.manager.CreateStream(folder.Path(std::string(side.name) + ".CVNTbl"), {foLockable});
    ASSERT_EQ(side.stream->FileObject().Write(0, static_cast<int32_t>(bytes.size()), bytes.data()),
              static_cast<int32_t>(bytes.size()));
    side.stream->FileObject().Flush(false);
    fill(side, 1);
  }
  const std::string written(200, '#');
  const struct {
    const char* name;
    std::function<void(TSide&)> change;  // on each side before the read
    int64_t offset;
    int32_t count;
    // On the mapped side: the read calls made (none for a copy from the
    // mapping or the window, one for the window's read), nothing cached;
    // -1 for a read the cache serves.
    int32_t readCalls;
  } reads[] = {
      // In order: each finds the files as the steps before left them.
      {"a row's bytes", nullptr, kBlock * 20 + 100, 300, 0},
      {"the same bytes again", nullptr, kBlock * 20 + 100, 300, 0},
      {"right after them: a walk", nullptr, kBlock * 20 + 400, 300, 1},
      {"the next block's start: in the window", nullptr, kBlock * 21, 300, 0},
      {"across a block edge, further on in the window", nullptr, kBlock * 30 - 100, 300, 0},
      {"a block written, not flushed",
       [&](TSide& side) {
         ASSERT_EQ(side.stream->FileObject().Write(kBlock * 35 + 50, 200, written.data()), 200);
       },
       kBlock * 35, 400, -1},
      {"a cached block and one that is not", nullptr, kBlock * 36 - 100, 300, -1},
      {"the written block flushed and pushed out",
       [&](TSide& side) {
         side.stream->FileObject().Flush(false);
         // Blocks read since give the hit ones a second chance first.
         fill(side, 9);
         fill(side, 17);
         ASSERT_EQ(side.stream->FileObject().BufferManager()->CachedBuffer(36), nullptr);
       },
       kBlock * 35 + 40, 300, 0},
  };
  bytes.replace(kBlock * 35 + 50, written.size(), written);
  const int64_t asked = ReadCalls();
  const int64_t asking = ReadCalls() - asked;
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    for (TSide& side : sides) {
      SCOPED_TRACE(side.name);
      if (read.change) read.change(side);
      TCVNFile& file = side.stream->FileObject();
      const int64_t calls = ReadCalls();
      std::string got(static_cast<size_t>(read.count), '\0');
      ASSERT_EQ(file.ReadLone(read.offset, read.count, got.data()), read.count);
      const int64_t made = ReadCalls() - calls - asking;
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(read.offset), static_cast<size_t>(read.count)));
      if (!side.mapped || read.readCalls < 0) continue;
      EXPECT_EQ(made, read.readCalls);
      for (int64_t number = read.offset / kBlock + 1; number <= (read.offset + read.count - 1) / kBlock + 1;
           ++number)
        EXPECT_EQ(file.BufferManager()->CachedBuffer(static_cast<int32_t>(number)), nullptr) << number;
    }
  }
  for (TSide& side : sides) {
    side.stream.reset();
    side.manager.Reset();
  }
}

// A walk forward over a mapped file (lone reads a few bytes apart, as an
// UPDATE of every tenth row reads them) reads a window of the blocks ahead in
// one call and copies the reads it reaches from there; what the window holds
// is never served once the file's content may differ from it: a write
// through the file retires it, and a block the cache holds when the window is
// read (modified, not on disk yet) ends it, so that the block's later trip to
// the disk (a flush changes no content) is not hidden behind the old bytes.
// Every read answers the file's bytes, and nothing is cached.
TEST(BufferedOSFileThreads, AWalkForwardReadsAWindowThatAnyChangeOfTheFileRetires) {
  test::TTempFolder folder;
  constexpr int32_t kBlock = TMappingManager::kBlock;
  constexpr int32_t kBlocks = 96;
  constexpr int32_t kCount = 140;  // a row
  constexpr int32_t kStep = 1400;  // every tenth row
  TMappingManager manager(true, true);
  manager.Initialize();
  auto stream = manager.CreateStream(folder.Path("rows.CVNTbl"), {foLockable});
  TCVNFile& file = stream->FileObject();
  std::string bytes(static_cast<size_t>(kBlock) * kBlocks, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i + i / kBlock) % 23);
  ASSERT_EQ(file.Write(0, static_cast<int32_t>(bytes.size()), bytes.data()),
            static_cast<int32_t>(bytes.size()));
  file.Flush(false);
  // The cache full of blocks 1 .. 8, so that those walked over are on disk only.
  const auto fill = [&] {
    std::string block(kBlock, '\0');
    for (int32_t number = 0; number < 8; ++number)
      ASSERT_EQ(file.Read(int64_t{number} * kBlock, kBlock, block.data()), kBlock);
  };
  fill();
  const auto change = [&](int64_t offset, char filler) {
    const std::string part(kCount, filler);
    ASSERT_EQ(file.Write(offset, kCount, part.data()), kCount);
    bytes.replace(static_cast<size_t>(offset), part.size(), part);
  };
  const auto cachedBlocks = [&](int64_t from, int64_t to) {
    int32_t cached = 0;
    for (int64_t number = from / kBlock + 1; number <= (to - 1) / kBlock + 1; ++number)
      cached += file.BufferManager()->CachedBuffer(static_cast<int32_t>(number)) != nullptr ? 1 : 0;
    return cached;
  };
  const int64_t asked = ReadCalls();
  const int64_t asking = ReadCalls() - asked;
  // Walks on from At to To, each read checked; the read calls made.
  int64_t at = 0;
  const auto walk = [&](int64_t to) {
    int64_t made = 0;
    std::string got(kCount, '\0');
    for (; at + kCount <= to; at += kStep) {
      const int64_t calls = ReadCalls();
      EXPECT_EQ(file.ReadLone(at, kCount, got.data()), kCount);
      made += ReadCalls() - calls - asking;
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(at), kCount)) << at;
    }
    return made;
  };
  // The first read is copied from the mapping, the second reads the window
  // (32 blocks): the walk over 20 blocks makes that one call.
  at = kBlock * 10 + 30;
  EXPECT_EQ(walk(kBlock * 30), 1);
  EXPECT_EQ(cachedBlocks(kBlock * 10, kBlock * 30), 0);

  // A write inside the window, flushed and pushed out of the cache: the walk
  // on reads a new window and finds the new bytes.
  change(kBlock * 34 + 500, '#');
  file.Flush(false);
  fill();
  ASSERT_EQ(cachedBlocks(kBlock * 34, kBlock * 35), 0);
  EXPECT_EQ(walk(kBlock * 40), 1);

  // A block modified in the cache ahead of the walk, the window read, the
  // block flushed and pushed out (the content the same, the disk new): the
  // walk past it still finds the new bytes.
  change(kBlock * 50 + 700, '%');
  at = kBlock * 44 + 10;
  EXPECT_EQ(walk(kBlock * 46), 1);
  file.Flush(false);
  fill();
  ASSERT_EQ(cachedBlocks(kBlock * 50, kBlock * 51), 0);
  walk(kBlock * 56);

  // Cut short and grown with new bytes: no window of the old content serves.
  at = kBlock * 60 + 10;
  walk(kBlock * 64);
  file.SetFileSize(int64_t{kBlock} * 62);
  bytes.resize(static_cast<size_t>(kBlock) * 62);
  std::string grown(static_cast<size_t>(kBlock) * 34, '\0');
  for (size_t i = 0; i < grown.size(); ++i) grown[i] = static_cast<char>('A' + i % 19);
  ASSERT_EQ(file.Write(int64_t{kBlock} * 62, static_cast<int32_t>(grown.size()), grown.data()),
            static_cast<int32_t>(grown.size()));
  bytes += grown;
  file.Flush(false);
  fill();
  at = kBlock * 64 + 10;
  walk(kBlock * 90);
  EXPECT_EQ(cachedBlocks(kBlock * 64, kBlock * 90), 0);
  stream.reset();
  manager.Reset();
}

// A page of a mapped file that faults under a lone read's copy (here the
// page past the end of a file cut short through another handle, behind the
// engine's back: the same SIGBUS as a disk that cannot deliver the page) is
// a read error, 601 with the read's file and position as a failed read call
// gives, not the end of the process. The file's later reads go the system's
// way, and another thread reading another mapped file meanwhile gets every
// byte.
TEST(BufferedOSFileThreads, AFaultUnderACopyFromTheMappingIsAReadError) {
  test::TTempFolder folder;
  constexpr int32_t kBlock = TMappingManager::kBlock;
  constexpr int32_t kBlocks = 64;
  constexpr int32_t kCount = 2400;  // a row's bytes, inside a block
  TMappingManager manager(true, true);
  manager.Initialize();
  std::string bytes(static_cast<size_t>(kBlock) * kBlocks, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  // A file of those bytes, its cache full of its first 8 blocks: lone reads
  // of the blocks after them are copied from the mapping.
  const auto make = [&](const std::string& name) {
    auto stream = manager.CreateStream(folder.Path(name), {foLockable});
    TCVNFile& file = stream->FileObject();
    EXPECT_EQ(file.Write(0, static_cast<int32_t>(bytes.size()), bytes.data()),
              static_cast<int32_t>(bytes.size()));
    file.Flush(false);
    std::string block(kBlock, '\0');
    for (int32_t number = 0; number < 8; ++number)
      EXPECT_EQ(file.Read(int64_t{number} * kBlock, kBlock, block.data()), kBlock);
    return stream;
  };
  auto stream = make("rows.CVNTbl");
  auto otherStream = make("other.CVNTbl");
  TCVNFile& file = stream->FileObject();
  const auto expected = [&](int64_t offset) { return bytes.substr(static_cast<size_t>(offset), kCount); };
  std::string got(kCount, '\0');
  ASSERT_EQ(file.ReadLone(kBlock * 20 + 100, kCount, got.data()), kCount);
  EXPECT_EQ(got, expected(kBlock * 20 + 100));

  std::atomic<bool> reading{true};
  std::atomic<int32_t> otherReads{0};
  std::atomic<int32_t> otherWrong{0};
  std::thread other([&] {
    TCVNFile& otherFile = otherStream->FileObject();
    std::string got(kCount, '\0');
    for (int32_t round = 0; reading.load() || round < 200; ++round) {
      const int64_t offset = int64_t{8 + round % (kBlocks - 8)} * kBlock + 100 + round % 7;
      try {
        if (otherFile.ReadLone(offset, kCount, got.data()) != kCount || got != expected(offset)) ++otherWrong;
      } catch (const ECVNException&) {
        ++otherWrong;
      }
      ++otherReads;
    }
  });
  while (otherReads.load() < 50) std::this_thread::yield();

  const std::string path = folder.NativePath("rows.CVNTbl");
  const int cutter = open(path.c_str(), O_RDWR);
  EXPECT_GE(cutter, 0);
  EXPECT_EQ(ftruncate(cutter, kBlock * 16), 0);
  close(cutter);
  const int64_t lost = kBlock * 40 + 100;
  try {
    file.ReadLone(lost, kCount, got.data());
    ADD_FAILURE() << "a read of a page past the end answered";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 601);
    const std::string text = error.what();
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find("Error reading file blocks into cache - Size: " + std::to_string(kBlock * 16) +
                        " Offset: " + std::to_string(lost) + " Requested: 0 Actual: -1"),
              std::string::npos)
        << text;
  }
  // The other thread reads on; stopped, it makes no read calls of its own
  // while this one's are counted.
  const int32_t readsBefore = otherReads.load();
  while (otherReads.load() < readsBefore + 50) std::this_thread::yield();
  reading = false;
  other.join();
  EXPECT_EQ(otherWrong.load(), 0);
  // The file goes on, read the system's way: bytes still on disk as they
  // are, bytes past the end as a read call finds them.
  const int64_t asked = ReadCalls();
  const int64_t asking = ReadCalls() - asked;
  const int64_t calls = ReadCalls();
  ASSERT_EQ(file.ReadLone(kBlock * 10 + 100, kCount, got.data()), kCount);
  EXPECT_GT(ReadCalls() - calls - asking, 0);
  EXPECT_EQ(got, expected(kBlock * 10 + 100));
  EXPECT_NO_THROW(file.ReadLone(lost, kCount, got.data()));
}

// Sessions read blocks of a shared file, most of them missing the cache,
// while another writes new generations of every block and flushes them: no
// read sees a block half old and half new, and none sees an older
// generation after a newer one (a miss read before a write must not cache
// its bytes after the write). Lone reads take part of each block (a row's
// bytes); one the writer's change overtakes is read again the cached way.
// A lockable file is owned by the process (opened exclusively): its lone
// reads are copied from a mapping of it.
void CheckReadsWhileAWriterChangesTheBlocks(bool lone, TCVNFileOptions options = {}, bool walk = false) {
  test::TTempFolder folder;
  TSmallCacheManager manager;
  manager.Initialize();
  constexpr int32_t kBlock = TSmallCacheManager::kBlock;
  constexpr int32_t kBlocks = 64;
  constexpr int32_t kGenerations = 40;
  constexpr int32_t kReaders = 4;
  const int32_t part = lone ? kBlock - 16 : kBlock;
  const int64_t skip = lone ? 8 : 0;
  auto stream = manager.CreateStream(folder.Path("guests.CVNTbl"), options);
  TCVNFile& file = stream->FileObject();
  const auto read = [&](int32_t block, std::string& got) {
    return lone ? file.ReadLone(int64_t{block} * kBlock + skip, part, got.data())
                : file.Read(int64_t{block} * kBlock, part, got.data());
  };
  const std::string first(kBlock, static_cast<char>(1));
  for (int32_t block = 0; block < kBlocks; ++block)
    ASSERT_EQ(file.Write(int64_t{block} * kBlock, kBlock, first.data()), kBlock);
  file.Flush(false);
  std::atomic<bool> writing{true};
  std::atomic<int32_t> faults{0};
  std::vector<std::thread> readers;
  for (int32_t reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      std::vector<int32_t> seen(kBlocks, 1);
      uint32_t next = 12345u + static_cast<uint32_t>(reader) * 7919u;
      std::string got(part, '\0');
      bool last = false;
      while (!last) {
        last = !writing.load();
        for (int32_t i = 0; i < 200; ++i) {
          // A walk reads the blocks in turn (lone reads a few bytes apart:
          // windows of the blocks ahead), otherwise at random.
          next = walk ? next + 1 : next * 1103515245u + 12345u;
          const auto block = static_cast<int32_t>((walk ? next : next >> 8) % kBlocks);
          if (read(block, got) != part) {
            ++faults;
            continue;
          }
          const int32_t generation = static_cast<unsigned char>(got[0]);
          if (got.find_first_not_of(got[0]) != std::string::npos || generation < seen[block]) ++faults;
          seen[block] = std::max(seen[block], generation);
        }
      }
    });
  }
  for (int32_t generation = 2; generation <= kGenerations; ++generation) {
    const std::string bytes(kBlock, static_cast<char>(generation));
    for (int32_t block = 0; block < kBlocks; ++block) {
      ASSERT_EQ(file.Write(int64_t{block} * kBlock, kBlock, bytes.data()), kBlock);
      if (block % 4 == 3) file.Flush(false);
    }
  }
  writing = false;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  std::string got(part, '\0');
  for (int32_t block = 0; block < kBlocks; ++block) {
    ASSERT_EQ(read(block, got), part);
    EXPECT_EQ(got, std::string(part, static_cast<char>(kGenerations))) << block;
  }
}

TEST(BufferedOSFileThreads, MissesReadPastTheSectionWhileAWriterChangesTheBlocks) {
  CheckReadsWhileAWriterChangesTheBlocks(false);
}

TEST(BufferedOSFileThreads, LoneReadsWhileAWriterChangesTheBlocks) {
  CheckReadsWhileAWriterChangesTheBlocks(true);
}

TEST(BufferedOSFileThreads, LoneReadsFromAMappingWhileAWriterChangesTheBlocks) {
  CheckReadsWhileAWriterChangesTheBlocks(true, {foLockable});
}

TEST(BufferedOSFileThreads, LoneReadsWalkingAMappingWhileAWriterChangesTheBlocks) {
  CheckReadsWhileAWriterChangesTheBlocks(true, {foLockable}, true);
}

}  // namespace
}  // namespace cvn
