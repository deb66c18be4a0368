#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/backends/cvnfaultfilemgr.h"
#include "engine/storage/cache/cvnfilebuffer.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

constexpr int32_t kBlock = 4096;

// Buffered memory files whose physical reads and writes can be made to fail.
class FileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(4); }

  // A fresh manager whose files cache at most maxBlocks blocks.
  void Open(int32_t maxBlocks) {
    FStream.reset();
    FManager = std::make_unique<TCVNFaultFileManager>();
    FManager->SetBuffered(true, kBlock, int64_t{maxBlocks} * kBlock);
    FManager->Initialize();
    FStream = FManager->CreateStream(u"cached.dat", {});
  }
  TCVNFileBufferManager& Cache() { return *FStream->FileObject().BufferManager(); }
  TCVNBytes Disk() { return static_cast<TCVNMemoryFile&>(FStream->FileObject()).Contents(); }
  // Writes count bytes of value at offset through the cache.
  void Put(int64_t offset, int32_t count, uint8_t value) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(count), value);
    ASSERT_EQ(FStream->FileObject().Write(offset, count, bytes.data()), count);
  }
  // Starts the cache afresh from what the disk holds.
  void Reload() {
    Cache().Flush();
    Cache().Reset();
    Cache().Initialize();
  }

  std::unique_ptr<TCVNFaultFileManager> FManager;
  std::unique_ptr<TCVNFileStream> FStream;
};

TEST_F(FileBufferTest, SizesComeFromTheDisk) {
  Put(0, 10000, 7);
  Reload();
  EXPECT_EQ(Cache().FileSize(), 10000);
  EXPECT_EQ(Cache().NextNumber(), 4);
  EXPECT_EQ(Cache().MaxNumberWritten(), 3);
  uint8_t buffer[100];
  EXPECT_EQ(FStream->FileObject().Read(9950, 100, buffer), 50);
  ASSERT_NE(Cache().CachedBuffer(3), nullptr);
  EXPECT_EQ(Cache().CachedBuffer(3)->UsedSize(), 1808);

  FStream->SetSize(2 * kBlock);  // a whole number of blocks
  EXPECT_EQ(Cache().NextNumber(), 3);
  FStream->SetSize(0);
  EXPECT_EQ(Cache().NextNumber(), 1);
  EXPECT_EQ(Cache().MaxNumberWritten(), 0);
}

TEST_F(FileBufferTest, WritesGrowTheFileBlockByBlock) {
  Put(0, 10, 1);
  ASSERT_NE(Cache().CachedBuffer(1), nullptr);
  EXPECT_EQ(Cache().CachedBuffer(1)->UsedSize(), 10);
  EXPECT_EQ(Cache().FileSize(), 10);
  EXPECT_EQ(Cache().NextNumber(), 2);
  EXPECT_TRUE(Disk().empty());  // nothing written yet

  // Writing well past the end: the blocks skipped over are zero and queued too.
  FStream->SetSize(0);
  Put(3 * kBlock, 10, 9);
  EXPECT_EQ(Cache().FileSize(), 3 * kBlock + 10);
  EXPECT_EQ(Cache().NextNumber(), 5);
  for (int32_t number = 1; number <= 4; ++number) ASSERT_NE(Cache().CachedBuffer(number), nullptr) << number;
  EXPECT_EQ(Cache().WriteBufferCount(), 4);
  TCVNIOStatistics before;
  Cache().GetStatistics(before);
  EXPECT_TRUE(Cache().Flush());
  TCVNBytes expected(3 * kBlock + 10, 9);
  std::fill_n(expected.begin(), 3 * kBlock, 0);
  EXPECT_EQ(Disk(), expected);
  TCVNIOStatistics statistics;
  Cache().GetStatistics(statistics);
  EXPECT_EQ(statistics.Writes - before.Writes, 1);  // one run of consecutive blocks
  EXPECT_EQ(statistics.BytesWritten - before.BytesWritten, 3 * kBlock + 10);
  EXPECT_EQ(Cache().MaxNumberWritten(), 4);
}

TEST_F(FileBufferTest, AFullCacheOfModifiedBlocksFlushesBeforeItEvicts) {
  Open(2);
  Put(0, kBlock, 1);
  Put(kBlock, kBlock, 2);
  EXPECT_EQ(Cache().BufferCount(), 2);
  EXPECT_TRUE(Disk().empty());
  Put(2 * kBlock, kBlock, 3);
  EXPECT_EQ(Cache().BufferCount(), 2);
  EXPECT_EQ(Cache().CachedBuffer(1), nullptr);  // least recently used, written then reused
  EXPECT_NE(Cache().CachedBuffer(3), nullptr);
  EXPECT_EQ(Disk().size(), 2u * kBlock);
}

// A hit marks the block and moves nothing: a full cache gives up the clean
// block placed longest ago that was not hit since; a block hit since gets a
// second chance, placed again as if it had just come in when the search
// passes it (not when it was hit: blocks hit in another order than they came
// in keep the order they came in).
TEST_F(FileBufferTest, AFullCacheGivesUpTheBlocksNotHitSinceTheyCameInFirst) {
  Open(3);
  Put(0, 6 * kBlock, 7);
  Reload();
  uint8_t byte = 0;
  auto read = [&](int32_t number) {
    ASSERT_EQ(FStream->FileObject().Read(int64_t{number - 1} * kBlock, 1, &byte), 1);
  };
  auto cached = [&] {
    std::vector<int32_t> numbers;
    for (int32_t number = 1; number <= 6; ++number)
      if (Cache().CachedBuffer(number) != nullptr) numbers.push_back(number);
    return numbers;
  };
  for (int32_t number : {1, 2, 3}) read(number);
  read(2);  // hits: the blocks stay where they are, marked
  read(1);
  read(4);  // blocks 1 and 2 passed over once, in their order: block 3 goes
  EXPECT_EQ(cached(), (std::vector<int32_t>{1, 2, 4}));
  read(5);  // block 1 was placed again first
  EXPECT_EQ(cached(), (std::vector<int32_t>{2, 4, 5}));
  read(6);
  EXPECT_EQ(cached(), (std::vector<int32_t>{4, 5, 6}));
  TCVNIOStatistics statistics;
  Cache().GetStatistics(statistics);
  EXPECT_EQ(statistics.Hits, 2);
  EXPECT_EQ(byte, 7);
}

TEST_F(FileBufferTest, AHeldBlockStaysQueuedThroughAFlush) {
  Put(0, kBlock, 1);
  Put(2 * kBlock, kBlock, 3);
  TCVNFileBuffer* held = Cache().GetBuffer(1, false, false, 1);
  EXPECT_TRUE(Cache().Flush());
  EXPECT_TRUE(held->Modified());
  EXPECT_EQ(Cache().WriteBufferCount(), 1);
  Cache().PutBuffer(held);
  EXPECT_TRUE(Cache().Flush());
  EXPECT_EQ(Cache().WriteBufferCount(), 0);
  EXPECT_FALSE(Cache().Flush());  // nothing left to write
  EXPECT_EQ(Disk()[0], 1);
}

TEST_F(FileBufferTest, AFailedFlushKeepsEveryModifiedBlock) {
  for (TCVNFaultKind kind : {TCVNFaultKind::Error, TCVNFaultKind::ShortCount}) {
    Open(8);
    Put(0, 3 * kBlock, 1);
    FStream->Flush();
    Put(0, 10, 2);            // block 1: one run ...
    Put(2 * kBlock, 10, 3);   // ... blocks 3 to 6 another
    Put(5 * kBlock, 100, 7);  // (4 and 5 skipped over, zero)
    const int32_t queued = Cache().WriteBufferCount();
    ASSERT_EQ(queued, 5);
    FManager->FailWrite(2, kind);
    int32_t code = 0;
    EXPECT_EQ(test::ErrorOf([&] { FStream->Flush(); }, &code),
              u"The file cached.dat is corrupt (Error flushing file blocks from cache to disk)");
    EXPECT_EQ(code, 601);
    EXPECT_EQ(Cache().WriteBufferCount(), queued - 1);  // the first run was written
    EXPECT_EQ(Disk()[0], 2);
    EXPECT_TRUE(Cache().CachedBuffer(6)->Modified());
    // Reads still see every byte written.
    uint8_t byte = 0;
    EXPECT_EQ(FStream->FileObject().Read(5 * kBlock + 99, 1, &byte), 1);
    EXPECT_EQ(byte, 7);
    FStream->Flush();
    EXPECT_EQ(Cache().WriteBufferCount(), 0);
    const TCVNBytes disk = Disk();
    ASSERT_EQ(disk.size(), 5u * kBlock + 100);
    EXPECT_EQ(disk[2 * kBlock], 3);
    EXPECT_EQ(disk[2 * kBlock + 10], 1);
    EXPECT_EQ(disk[3 * kBlock], 0);
    EXPECT_EQ(disk[5 * kBlock + 99], 7);
  }
}

TEST_F(FileBufferTest, AFailedWriteLeavesTheFileAsItWas) {
  Put(0, 3 * kBlock, 4);
  Reload();
  // The write must read blocks 1 and 3 around its bytes; the read fails.
  FManager->FailRead(1, TCVNFaultKind::ShortCount);
  const std::vector<uint8_t> bytes(2 * kBlock, 8);
  EXPECT_EQ(test::ErrorOf([&] { FStream->FileObject().Write(kBlock / 2, 2 * kBlock, bytes.data()); }),
            u"The file cached.dat is corrupt (Error reading file blocks into cache - Size: 12288 Offset: 0 "
            u"Requested: 4096 Actual: 2048)");
  EXPECT_EQ(Cache().FileSize(), 3 * kBlock);
  EXPECT_EQ(Cache().WriteBufferCount(), 0);

  // A write past the end whose room needs a write-back that fails: the file
  // keeps its size and its queued blocks.
  Open(2);
  Put(0, 2 * kBlock, 1);
  FManager->FailWrite(1, TCVNFaultKind::Error);
  EXPECT_NE(test::ErrorOf([&] { Put(5 * kBlock, 10, 2); }), u"");
  EXPECT_EQ(Cache().FileSize(), 2 * kBlock);
  EXPECT_EQ(Cache().NextNumber(), 3);
  EXPECT_EQ(Cache().WriteBufferCount(), 2);
  EXPECT_EQ(Cache().CachedBuffer(5), nullptr);
  Put(5 * kBlock, 10, 2);
  EXPECT_EQ(Cache().FileSize(), 5 * kBlock + 10);
}

// A miss on the block right after the last miss carries on a walk through
// the file in block order (a commit journaling, then writing back, rows
// scattered over the whole file): it reads 16 blocks at once. Any other miss
// reads only the blocks it covers. Reads and writes take the file's bytes
// either way, and a block modified in the cache keeps its change when a
// read ahead passes it.
TEST_F(FileBufferTest, AWalkInBlockOrderReadsAheadAndOtherMissesDoNot) {
  constexpr int32_t kBlocks = 64;
  const struct {
    const char* name;
    int32_t first, step;
    bool write;
    int32_t modified;  // a block changed in the cache before the walk; 0: none
    int64_t reads;     // physical reads of the walk
  } walks[] = {
      // Block 1 alone, then 2..17, 18..33, 34..49 and 50..64.
      {"forward, reading", 1, 1, false, 0, 5},
      {"forward, writing", 1, 1, true, 0, 5},
      {"forward over a modified block", 1, 1, false, 9, 5},
      {"every other block", 1, 2, false, 0, 32},
      {"backward", kBlocks, -1, false, 0, kBlocks},
  };
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.name);
    Open(2 * kBlocks);  // reads ahead up to a quarter of the cache: 32 blocks
    TCVNBytes expected(static_cast<size_t>(kBlocks) * kBlock);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i % 251);
    ASSERT_EQ(FStream->FileObject().Write(0, kBlocks * kBlock, expected.data()), kBlocks * kBlock);
    Reload();
    if (walk.modified != 0) {
      Put(int64_t{walk.modified - 1} * kBlock + 100, 10, 0xEE);
      std::fill_n(expected.begin() + (walk.modified - 1) * kBlock + 100, 10, uint8_t{0xEE});
    }
    TCVNIOStatistics before, after;
    Cache().GetStatistics(before);
    for (int32_t number = walk.first; number >= 1 && number <= kBlocks; number += walk.step) {
      const int64_t offset = int64_t{number - 1} * kBlock + 40;
      if (walk.write) {
        Put(offset, 10, static_cast<uint8_t>(number));
        std::fill_n(expected.begin() + offset, 10, static_cast<uint8_t>(number));
      } else {
        uint8_t got[10];
        ASSERT_EQ(FStream->FileObject().Read(offset, 10, got), 10);
        EXPECT_TRUE(std::equal(got, got + 10, expected.begin() + offset)) << number;
      }
    }
    Cache().GetStatistics(after);
    EXPECT_EQ(after.Reads - before.Reads, walk.reads);
    Cache().Flush();
    EXPECT_EQ(Disk(), expected);
  }
}

// ReadCached copies a range only when every block it lies in is cached and
// the file holds all of it, as a hit of Read would serve it (a block changed
// and not written included): the blocks count as hits, nothing is read or
// cached. Any other range leaves the buffer, the cache and its counts as
// they were, for Read to serve.
TEST_F(FileBufferTest, ReadCachedServesOnlyRangesTheCacheHoldsWhole) {
  constexpr int64_t kSize = int64_t{6} * kBlock + 100;  // block 7 partly used
  TCVNBytes expected(static_cast<size_t>(kSize));
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i % 241);
  ASSERT_EQ(FStream->FileObject().Write(0, static_cast<int32_t>(kSize), expected.data()), kSize);
  Reload();
  uint8_t scratch[16];
  for (const int32_t number : {2, 3, 7})
    ASSERT_GT(FStream->FileObject().Read(int64_t{number - 1} * kBlock, 1, scratch), 0) << number;
  Put(int64_t{2} * kBlock + 5, 10, 0xEE);  // block 3 changed in the cache only
  std::fill_n(expected.begin() + 2 * kBlock + 5, 10, uint8_t{0xEE});
  const struct {
    const char* name;
    int64_t offset;
    int32_t count;
    int32_t blocks;  // the blocks it served from; 0: not served
  } ranges[] = {
      {"inside a cached block", kBlock + 10, 100, 1},
      {"over two cached blocks, one changed", 2 * kBlock - 50, 100, 2},
      {"one block cached, the next not", 3 * kBlock - 50, 100, 0},
      {"a block not cached", 4 * kBlock + 10, 100, 0},
      {"the last block, inside the file", 6 * kBlock + 10, 90, 1},
      {"the last block, past the end", 6 * kBlock + 50, 100, 0},
      {"nothing asked", kBlock, 0, 0},
      {"before the start", -10, 20, 0},
  };
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.name);
    TCVNIOStatistics before, after;
    Cache().GetStatistics(before);
    std::vector<uint8_t> got(static_cast<size_t>(std::max(range.count, 1)), 0xCC);
    EXPECT_EQ(Cache().ReadCached(range.offset, range.count, got.data()), range.blocks > 0);
    Cache().GetStatistics(after);
    EXPECT_EQ(after.Hits - before.Hits, range.blocks);
    EXPECT_EQ(after.Misses, before.Misses);
    EXPECT_EQ(after.Reads, before.Reads);
    EXPECT_EQ(Cache().BufferCount(), 3);
    if (range.blocks == 0) {
      EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t byte) { return byte == 0xCC; }));
      continue;
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + range.offset));
    // The bytes Read serves.
    std::vector<uint8_t> read(got.size());
    ASSERT_EQ(FStream->FileObject().Read(range.offset, range.count, read.data()), range.count);
    EXPECT_EQ(read, got);
  }
  Cache().Flush();
  EXPECT_EQ(Disk(), expected);
}

// A miss read past the cache hands its blocks to it whole: the cache keeps
// those very blocks, gives back the ones it let go in exchange (ready for
// the next run), and a later eviction, write or flush sees the bytes read.
TEST_F(FileBufferTest, AddRunKeepsTheBlocksItIsGivenAndHandsBackThoseItLetGo) {
  Open(2);
  for (int32_t number = 1; number <= 4; ++number) Put(int64_t{number - 1} * kBlock, kBlock, uint8_t(number));
  Reload();
  uint8_t scratch[16];
  for (const int32_t number : {1, 2})
    ASSERT_EQ(FStream->FileObject().Read(int64_t{number - 1} * kBlock, 1, scratch), 1) << number;
  const TCVNFileBuffer* letGo[] = {Cache().CachedBuffer(1), Cache().CachedBuffer(2)};

  std::vector<std::unique_ptr<TCVNFileBuffer>> blocks;
  for (const uint8_t value : {uint8_t{3}, uint8_t{4}}) {
    blocks.push_back(TCVNFileBuffer::Create(kBlock));
    EXPECT_EQ(blocks.back()->Size(), kBlock);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back()->Data()) % 64, 0U);
    EXPECT_TRUE(std::all_of(blocks.back()->Data(), blocks.back()->Data() + kBlock,
                            [](uint8_t byte) { return byte == 0; }));
    std::fill_n(blocks.back()->Data(), kBlock, value);
  }
  const TCVNFileBuffer* given[] = {blocks[0].get(), blocks[1].get()};
  std::vector<uint8_t> got(100);
  EXPECT_EQ(Cache().AddRun(int64_t{2} * kBlock, blocks, 2, 3 * kBlock - 50, 100, got.data()), 100);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, std::vector<uint8_t>(50, 3).begin()));
  EXPECT_TRUE(std::equal(got.begin() + 50, got.end(), std::vector<uint8_t>(50, 4).begin()));
  EXPECT_EQ(Cache().CachedBuffer(1), nullptr);
  EXPECT_EQ(Cache().CachedBuffer(2), nullptr);
  EXPECT_EQ(Cache().CachedBuffer(3), given[0]);
  EXPECT_EQ(Cache().CachedBuffer(4), given[1]);
  EXPECT_EQ(Cache().BufferCount(), 2);
  ASSERT_EQ(blocks.size(), 2U);
  for (const std::unique_ptr<TCVNFileBuffer>& block : blocks) {
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Size(), kBlock);
    EXPECT_TRUE(block.get() == letGo[0] || block.get() == letGo[1]);
  }
  EXPECT_EQ(Cache().CachedBuffer(3)->Number(), 3);
  EXPECT_EQ(Cache().CachedBuffer(3)->UsedSize(), kBlock);
  EXPECT_FALSE(Cache().CachedBuffer(3)->Modified());

  // The blocks taken work as any other: changed, evicted, read back.
  Put(int64_t{2} * kBlock + 7, 1, 0xAB);
  for (const int32_t number : {1, 2})
    ASSERT_EQ(FStream->FileObject().Read(int64_t{number - 1} * kBlock, 1, scratch), 1) << number;
  Cache().Flush();
  TCVNBytes expected(static_cast<size_t>(4 * kBlock));
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i / kBlock + 1);
  expected[2 * kBlock + 7] = 0xAB;
  EXPECT_EQ(Disk(), expected);

  // Entries missing or of another size are refused, and the cache stays as it was.
  const TCVNFileBuffer* cached[] = {Cache().CachedBuffer(1), Cache().CachedBuffer(2),
                                    Cache().CachedBuffer(3)};
  std::vector<std::unique_ptr<TCVNFileBuffer>> wrong;
  wrong.push_back(TCVNFileBuffer::Create(kBlock / 2));
  EXPECT_THROW(Cache().AddRun(int64_t{2} * kBlock, wrong, 1, 2 * kBlock, 10, got.data()),
               std::invalid_argument);
  wrong[0].reset();
  EXPECT_THROW(Cache().AddRun(int64_t{2} * kBlock, wrong, 1, 2 * kBlock, 10, got.data()),
               std::invalid_argument);
  EXPECT_THROW(TCVNFileBuffer::Create(0), std::invalid_argument);
  EXPECT_EQ(Cache().CachedBuffer(1), cached[0]);
  EXPECT_EQ(Cache().CachedBuffer(2), cached[1]);
  EXPECT_EQ(Cache().CachedBuffer(3), cached[2]);
}

TEST_F(FileBufferTest, StatisticsCountRequestsAndPhysicalIO) {
  Open(8);  // reads ahead up to a quarter of the cache: 2 blocks
  Put(0, 4 * kBlock, 1);
  Reload();
  uint8_t buffer[2 * kBlock];
  FStream->FileObject().Read(0, 2 * kBlock, buffer);  // one miss reads both blocks
  FStream->FileObject().Read(0, 10, buffer);          // a hit
  FStream->FileObject().Read(kBlock, 10, buffer);     // a hit
  TCVNIOStatistics statistics;
  FStream->FileObject().GetIOStatistics(statistics);
  EXPECT_EQ(statistics.FileName, u"cached.dat");
  EXPECT_EQ(statistics.BufferSize, kBlock);
  EXPECT_EQ(statistics.MaxBuffers, 8 * kBlock);
  EXPECT_EQ(statistics.Misses, 1);
  EXPECT_EQ(statistics.Hits, 3);
  EXPECT_EQ(statistics.HitRatio, 7500);
  EXPECT_EQ(statistics.Reads, 1);
  EXPECT_EQ(statistics.AvgRead, int64_t{2} * kBlock * 10000);
  EXPECT_EQ(statistics.AllocatedBuffers, 2 * kBlock);
  EXPECT_EQ(statistics.DirtyBuffers, 0);
  EXPECT_EQ(test::ErrorOf([&] { Cache().GetBuffer(0, false, false, 1); }),
            u"The file cached.dat is corrupt (Invalid file block number specified for retrieval from cache)");
}

// A commit's stretch of the file is read around the cache and written back
// past it: the read answers what Read does (the cache's blocks, the
// modified one included, and the disk's for the others) and caches
// nothing; the write reaches the disk at once and the blocks the cache holds
// (clean or modified, whole or in part) take its bytes, so that a read
// through the cache, another stream's included, and the disk after a flush
// agree with the bytes written. A write that passes the file's end goes
// Write's way.
TEST_F(FileBufferTest, AStretchReadAndWrittenAroundTheCacheKeepsTheCacheAndTheDiskAgreed) {
  Open(16);
  constexpr int64_t kSize = 6 * kBlock + 100;
  TCVNBytes expected(static_cast<size_t>(kSize));
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i % 253);
  ASSERT_EQ(FStream->FileObject().Write(0, kSize, expected.data()), kSize);
  Reload();
  TCVNFile& file = FStream->FileObject();
  uint8_t byte = 0;
  ASSERT_EQ(file.Read(kBlock + 5, 1, &byte), 1);  // block 2 cached, clean
  Put(3 * kBlock + 3000, 20, 0xAA);               // block 4 modified, not written
  std::fill_n(expected.begin() + 3 * kBlock + 3000, 20, uint8_t{0xAA});
  const int32_t cached = Cache().BufferCount();

  TCVNBytes read(static_cast<size_t>(kSize) + 50, 0xFF);
  EXPECT_EQ(file.ReadAround(100, static_cast<int32_t>(kSize), read.data()), kSize - 100);
  EXPECT_TRUE(std::equal(expected.begin() + 100, expected.end(), read.begin()));
  EXPECT_EQ(Cache().BufferCount(), cached);
  for (int32_t number : {1, 3, 5, 6, 7}) EXPECT_EQ(Cache().CachedBuffer(number), nullptr) << number;

  // Over blocks 2 (cached, clean), 3 (not cached) and 4 (modified) in part.
  const int64_t from = kBlock + 100;
  const int32_t count = 2 * kBlock + 2000;
  const TCVNBytes written(static_cast<size_t>(count), 0x55);
  EXPECT_EQ(file.WriteAround(from, count, written.data()), count);
  std::fill_n(expected.begin() + from, count, uint8_t{0x55});
  TCVNBytes disk = Disk();
  EXPECT_TRUE(std::equal(written.begin(), written.end(), disk.begin() + from));
  EXPECT_EQ(disk[3 * kBlock + 3000], (3 * kBlock + 3000) % 253);  // the modified block waits
  EXPECT_EQ(Cache().CachedBuffer(3), nullptr);
  ASSERT_NE(Cache().CachedBuffer(4), nullptr);
  EXPECT_TRUE(Cache().CachedBuffer(4)->Modified());
  EXPECT_EQ(Cache().WriteBufferCount(), 1);
  std::unique_ptr<TCVNFileStream> other = FManager->OpenStream(u"cached.dat", {});
  for (TCVNFileStream* stream : {FStream.get(), other.get()}) {
    TCVNBytes through(static_cast<size_t>(kSize));
    stream->Seek(0, orBeginning);
    ASSERT_EQ(stream->Read(through.data(), static_cast<int32_t>(kSize)), kSize);
    EXPECT_EQ(through, expected);
  }
  other.reset();
  FStream->Flush();
  EXPECT_EQ(Disk(), expected);

  // Past the end: the cache's way, written by the flush.
  EXPECT_EQ(file.WriteAround(kSize - 50, 200, written.data()), 200);
  EXPECT_EQ(Cache().FileSize(), kSize + 150);
  EXPECT_EQ(Disk().size(), static_cast<size_t>(kSize));
  FStream->Flush();
  expected.resize(static_cast<size_t>(kSize) + 150);
  std::fill_n(expected.begin() + kSize - 50, 200, uint8_t{0x55});
  EXPECT_EQ(Disk(), expected);
}

// A write around the cache that the disk fails or cuts short answers what
// the disk did; the clean blocks of its range leave the cache (the disk may
// hold the bytes in part), so a read answers the disk's bytes, and a
// modified block keeps its change, queued.
TEST_F(FileBufferTest, AFailedWriteAroundTheCacheDropsTheCleanBlocksOfItsRange) {
  for (TCVNFaultKind kind : {TCVNFaultKind::Error, TCVNFaultKind::ShortCount}) {
    Open(16);
    Put(0, 4 * kBlock, 7);
    Reload();
    TCVNFile& file = FStream->FileObject();
    uint8_t byte = 0;
    ASSERT_EQ(file.Read(0, 1, &byte), 1);
    ASSERT_EQ(file.Read(kBlock, 1, &byte), 1);
    Put(2 * kBlock + 10, 10, 0xAA);
    const TCVNBytes written(3 * kBlock, 0x55);
    FManager->FailWrite(1, kind);
    EXPECT_EQ(file.WriteAround(0, 3 * kBlock, written.data()),
              kind == TCVNFaultKind::Error ? -1 : 3 * kBlock / 2);
    EXPECT_EQ(Cache().CachedBuffer(1), nullptr);
    EXPECT_EQ(Cache().CachedBuffer(2), nullptr);
    ASSERT_NE(Cache().CachedBuffer(3), nullptr);
    EXPECT_TRUE(Cache().CachedBuffer(3)->Modified());
    TCVNBytes read(4 * kBlock);
    ASSERT_EQ(file.Read(0, 4 * kBlock, read.data()), 4 * kBlock);
    TCVNBytes expected = Disk();
    std::fill_n(expected.begin() + 2 * kBlock + 10, 10, uint8_t{0xAA});
    EXPECT_EQ(read, expected);
  }
}

// An extending write around the cache (a journal's records past its end)
// reaches the disk at once and the file's size follows, as if the file had
// been read anew: a read through the cache, another stream's included, and
// the disk agree, the cached last block (clean, or modified and queued)
// takes its part of the bytes, and what is appended next goes on from the
// new end. A write past a block that is only cached, or one that leaves a
// gap, goes Write's way; one the disk fails or cuts short keeps the size.
TEST_F(FileBufferTest, AnExtendingWriteAroundTheCacheReachesTheDiskAndMovesTheEnd) {
  for (const bool lastModified : {false, true}) {
    SCOPED_TRACE(lastModified);
    Open(16);
    constexpr int64_t kSize = 3 * kBlock + 100;
    TCVNBytes expected(static_cast<size_t>(kSize));
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i % 251);
    ASSERT_EQ(FStream->FileObject().Write(0, kSize, expected.data()), kSize);
    Reload();
    TCVNFile& file = FStream->FileObject();
    uint8_t byte = 0;
    ASSERT_EQ(file.Read(3 * kBlock + 5, 1, &byte), 1);  // the last block cached
    if (lastModified) {
      Put(3 * kBlock + 10, 20, 0xAA);
      std::fill_n(expected.begin() + 3 * kBlock + 10, 20, uint8_t{0xAA});
    }
    const TCVNBytes written(static_cast<size_t>(2 * kBlock + 300), 0x55);
    const int64_t from = kSize - 50;
    EXPECT_EQ(file.WriteAround(from, static_cast<int32_t>(written.size()), written.data(), true),
              static_cast<int32_t>(written.size()));
    expected.resize(static_cast<size_t>(from) + written.size());
    std::fill(expected.begin() + from, expected.end(), uint8_t{0x55});
    const auto size = static_cast<int64_t>(expected.size());
    EXPECT_EQ(Cache().FileSize(), size);
    EXPECT_EQ(Cache().NextNumber(), 7);
    EXPECT_EQ(Cache().MaxNumberWritten(), 6);
    const TCVNBytes disk = Disk();
    ASSERT_EQ(disk.size(), expected.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), disk.begin() + from));
    ASSERT_NE(Cache().CachedBuffer(4), nullptr);
    EXPECT_EQ(Cache().CachedBuffer(4)->Modified(), lastModified);
    EXPECT_EQ(Cache().CachedBuffer(5), nullptr);
    std::unique_ptr<TCVNFileStream> other = FManager->OpenStream(u"cached.dat", {});
    for (TCVNFileStream* stream : {FStream.get(), other.get()}) {
      EXPECT_EQ(stream->Size(), size);
      TCVNBytes through(expected.size() + 10, 0xFF);
      stream->Seek(0, orBeginning);
      ASSERT_EQ(stream->Read(through.data(), static_cast<int32_t>(through.size())), size);
      through.resize(expected.size());
      EXPECT_EQ(through, expected);
    }
    other.reset();
    // Appended next through the cache, from the new end on.
    Put(size, 10, 0x66);
    expected.resize(expected.size() + 10, 0x66);
    FStream->Flush();
    EXPECT_EQ(Disk(), expected);

    // A block only cached so far, and a gap past the end: Write's way.
    Put(static_cast<int64_t>(expected.size()), kBlock, 0x77);
    expected.resize(expected.size() + kBlock, 0x77);
    const size_t onDisk = Disk().size();
    EXPECT_EQ(file.WriteAround(static_cast<int64_t>(expected.size()) - 10, 100, written.data(), true), 100);
    EXPECT_EQ(Disk().size(), onDisk);
    std::fill_n(expected.end() - 10, 10, uint8_t{0x55});
    expected.resize(expected.size() + 90, 0x55);
    FStream->Flush();
    EXPECT_EQ(Disk(), expected);
    EXPECT_EQ(file.WriteAround(static_cast<int64_t>(expected.size()) + 10, 5, written.data(), true), 5);
    EXPECT_EQ(Disk().size(), expected.size());
    FStream->Flush();
    expected.resize(expected.size() + 10, 0);
    expected.resize(expected.size() + 5, 0x55);
    EXPECT_EQ(Disk(), expected);

    // Failed or cut short: the size stays, and the next append goes on from it.
    for (TCVNFaultKind kind : {TCVNFaultKind::Error, TCVNFaultKind::ShortCount}) {
      const int64_t end = Cache().FileSize();
      FManager->FailWrite(1, kind);
      EXPECT_EQ(file.WriteAround(end - 4, 2 * kBlock, written.data(), true),
                kind == TCVNFaultKind::Error ? -1 : kBlock);
      FManager->ClearFaults();
      EXPECT_EQ(Cache().FileSize(), end);
      Put(end - 4, 8, 0x11);
      std::fill_n(expected.end() - 4, 4, uint8_t{0x11});
      expected.resize(expected.size() + 4, 0x11);
      FStream->Flush();
      TCVNBytes through(expected.size());
      FStream->Seek(0, orBeginning);
      ASSERT_EQ(FStream->Read(through.data(), static_cast<int32_t>(through.size())),
                static_cast<int32_t>(through.size()));
      EXPECT_EQ(through, expected);
      const TCVNBytes after = Disk();
      ASSERT_GE(after.size(), expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin()));
    }
  }
}

}  // namespace
}  // namespace cvn
